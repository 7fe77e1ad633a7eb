// What a user's hand and a launcher do on a wlroots compositor, for the tests:
//   WaylandSeat click X Y WIDTH HEIGHT   clicks at a point of the screen through a virtual
//       pointer: the compositor gives the click a serial of its seat, which the clicked
//       client may then use to ask for an activation token;
//   WaylandSeat token   prints a new activation token, as a launcher that starts a program
//       gets one.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

enum { LeftButton = 0x110, Released = 0, Pressed = 1 };

static struct wl_seat* s_seat;
static struct zwlr_virtual_pointer_manager_v1* s_manager;
static struct xdg_activation_v1* s_activation;
static char* s_token;

static void Global(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0 && s_seat == NULL)
        s_seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        s_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        s_activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void GlobalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener RegistryListener = {Global, GlobalRemove};

static void TokenDone(void* data, struct xdg_activation_token_v1* token, const char* text)
{
    (void)data;
    (void)token;
    s_token = strdup(text);
}

static const struct xdg_activation_token_v1_listener TokenListener = {TokenDone};

static int PrintToken(struct wl_display* display)
{
    if (s_activation == NULL) {
        fprintf(stderr, "the compositor has no activation\n");
        return 1;
    }
    struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(s_activation);
    xdg_activation_token_v1_add_listener(token, &TokenListener, NULL);
    xdg_activation_token_v1_commit(token);
    while (s_token == NULL)
        if (wl_display_dispatch(display) < 0)
            return 1;
    printf("%s\n", s_token);
    xdg_activation_token_v1_destroy(token);
    wl_display_roundtrip(display);
    return 0;
}

static uint32_t Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

static void Pause(struct wl_display* display, long milliseconds)
{
    wl_display_roundtrip(display);
    const struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
    nanosleep(&wait, NULL);
}

int main(int argc, char** argv)
{
    const int click = argc == 6 && strcmp(argv[1], "click") == 0;
    if (!click && !(argc == 2 && strcmp(argv[1], "token") == 0)) {
        fprintf(stderr, "usage: %s click X Y WIDTH HEIGHT | token\n", argv[0]);
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &RegistryListener, NULL);
    wl_display_roundtrip(display);
    if (!click)
        return PrintToken(display);
    const uint32_t x = (uint32_t)atoi(argv[2]);
    const uint32_t y = (uint32_t)atoi(argv[3]);
    const uint32_t width = (uint32_t)atoi(argv[4]);
    const uint32_t height = (uint32_t)atoi(argv[5]);
    if (s_seat == NULL || s_manager == NULL) {
        fprintf(stderr, "the compositor has no seat or no virtual pointers\n");
        return 1;
    }
    // A new pointer gives the seat its pointer capability: the clients bind their pointers
    // before it moves.
    struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(s_manager, s_seat);
    Pause(display, 500);
    zwlr_virtual_pointer_v1_motion_absolute(pointer, Now(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer);
    Pause(display, 200);
    zwlr_virtual_pointer_v1_button(pointer, Now(), LeftButton, Pressed);
    zwlr_virtual_pointer_v1_frame(pointer);
    Pause(display, 50);
    zwlr_virtual_pointer_v1_button(pointer, Now(), LeftButton, Released);
    zwlr_virtual_pointer_v1_frame(pointer);
    // The clicked client asks for its token with the click's serial; the pointer stays until
    // it has.
    Pause(display, 1000);
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
