// x11-screenshot: save the root window of $DISPLAY as a PNG file.
// Usage: x11-screenshot FILE.png
// Works for 16-, 24- and 32-bit TrueColor screens, the kinds Xvfb offers.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Scale a channel of `bits` bits (found under `mask`) to 8 bits.
unsigned char channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask has no bit to find, so it answers 0 at once; without this check the loop below
    // would never end.
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    unsigned long value = (pixel >> shift) & mask;
    // The mask's set bits are shifted down to bit 0 so that `value` ranges over 0..mask. For
    // example, a 16-bit 5-6-5 red mask of 0xF800 gives shift 11 and mask 0x1F. A 5-bit value of 16
    // then scales to 16 * 255 / 31 = 131, and 31 scales to 255.
    return static_cast<unsigned char>(value * 255 / mask);
}

bool write_png(const char *path, int width, int height, const std::vector<unsigned char> &rgb)
{
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "wb"), std::fclose);
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports its errors by jumping back here; both structs are freed, and the unique_ptr
    // closes the file on this path as on every other.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, &rgb[static_cast<size_t>(y) * width * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s FILE.png\n", argv[0]);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "%s: cannot open display\n", argv[0]);
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    // AllPlanes with ZPixmap gives whole pixel values, which XGetPixel returns for any depth and
    // the masks below take apart.
    XImage *image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "%s: cannot read the screen\n", argv[0]);
        return 1;
    }
    // Three bytes per pixel, filled row by row in the order write_png expects.
    std::vector<unsigned char> rgb(static_cast<size_t>(image->width) * image->height * 3);
    size_t at = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            rgb[at++] = channel(pixel, image->red_mask);
            rgb[at++] = channel(pixel, image->green_mask);
            rgb[at++] = channel(pixel, image->blue_mask);
        }
    }
    // The PNG is written before the image and display are released, and its result is reported
    // only after both are freed.
    bool written = write_png(argv[1], image->width, image->height, rgb);
    XDestroyImage(image);
    XCloseDisplay(display);
    if (!written) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
