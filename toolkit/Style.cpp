#include "toolkit/Style.h"

#include <QIcon>
#include <QPixmap>

namespace toolkit {

TDesktopStyle::TDesktopStyle(QStyle* desktopStyle)
    : QProxyStyle(desktopStyle)
{
}

QIcon TDesktopStyle::standardIcon(StandardPixmap which, const QStyleOption* option, const QWidget* widget) const
{
    if (which == SP_ToolBarHorizontalExtensionButton || which == SP_ToolBarVerticalExtensionButton)
        return QIcon(standardPixmap(which, option, widget));
    return QProxyStyle::standardIcon(which, option, widget);
}

} // namespace toolkit
