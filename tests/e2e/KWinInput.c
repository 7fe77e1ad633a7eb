// A user's hand on KWin, for the tests: real pointer and keyboard input through KWin's fake
// input protocol, which KWin feeds through its input pipeline like a device of its seat.
// Commands come one a line on standard input, and one device serves them all, so that the
// seat keeps its pointer between them:
//   move X Y     the pointer to a point of the screen
//   click X Y    there, and the left button pressed and released
//   key CODE...  Linux key codes pressed and released one after another
// Each command is answered with "done" once KWin has taken it.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

enum { LeftButton = 0x110, Released = 0, Pressed = 1 };

static struct org_kde_kwin_fake_input* s_input;

static void Global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        s_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4);
}

static void GlobalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener RegistryListener = {Global, GlobalRemove};

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "KWinInput: no Wayland display\n");
        return 2;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, NULL);
    wl_display_roundtrip(display);
    if (s_input == NULL) {
        // KWin offers it only to programs whose desktop entry asks for it.
        fprintf(stderr, "KWinInput: the compositor offers no org_kde_kwin_fake_input\n");
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(s_input, "qwatch tests", "a click on a notification");
    wl_display_roundtrip(display);
    setvbuf(stdout, NULL, _IOLBF, 0);

    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        char verb[16] = {0};
        int x = 0;
        int y = 0;
        int offset = 0;
        if (sscanf(line, "%15s %n", verb, &offset) < 1)
            continue;
        if ((strcmp(verb, "move") == 0 || strcmp(verb, "click") == 0) && sscanf(line + offset, "%d %d", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(s_input, wl_fixed_from_int(x), wl_fixed_from_int(y));
            wl_display_roundtrip(display);
            if (strcmp(verb, "click") == 0) {
                org_kde_kwin_fake_input_button(s_input, LeftButton, Pressed);
                wl_display_roundtrip(display);
                org_kde_kwin_fake_input_button(s_input, LeftButton, Released);
            }
        } else if (strcmp(verb, "key") == 0) {
            char* rest = line + offset;
            for (char* code = strtok(rest, " \n"); code != NULL; code = strtok(NULL, " \n")) {
                org_kde_kwin_fake_input_keyboard_key(s_input, (uint32_t)atoi(code), Pressed);
                wl_display_roundtrip(display);
                org_kde_kwin_fake_input_keyboard_key(s_input, (uint32_t)atoi(code), Released);
                wl_display_roundtrip(display);
            }
        } else {
            fprintf(stderr, "KWinInput: unknown command: %s", line);
            continue;
        }
        wl_display_roundtrip(display);
        puts("done");
    }
    wl_display_disconnect(display);
    return 0;
}
