#pragma once

#include <memory>

#include <QMainWindow>

// Whether the plain window's buttons carry the 1x pictures, read from their files.
enum class TPlainPictures { Buttons, None };

// The same kinds and number of controls as the program's window, as Qt gives them, with
// none of our behaviour.
std::unique_ptr<QMainWindow> PlainWindow(TPlainPictures pictures);
