// A separate X client that holds a key grab on the root window, standing in for another
// application that owns a global shortcut.
//
//   grab_holder <character> <modifier mask>
//
// Prints "grabbed" or "refused" on one line, then keeps the grab until stdin closes.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3 || std::string(argv[1]).size() != 1) {
        std::fprintf(stderr, "usage: grab_holder <character> <modifier mask>\n");
        return 2;
    }
    const xcb_keysym_t keysym = static_cast<unsigned char>(argv[1][0]);
    const auto mask = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "grab_holder: no display\n");
        return 2;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);

    const xcb_setup_t *setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    xcb_keycode_t keycode = 0;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    for (int i = 0; i < count && !keycode; ++i)
        if (syms[i * map->keysyms_per_keycode] == keysym)
            keycode = xcb_keycode_t(setup->min_keycode + i);
    std::free(map);
    if (!keycode) {
        std::fprintf(stderr, "grab_holder: no key for '%s'\n", argv[1]);
        return 2;
    }

    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_grab_key_checked(c, 1, it.data->root, mask, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::cout << (error ? "refused" : "grabbed") << std::endl;
    std::free(error);

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    xcb_disconnect(c);
    return 0;
}
