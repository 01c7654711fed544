// The real swirldemo on the sandbox's X server: its window, the frames it
// shows (read back from the server), its answer to pointer and keyboard
// input through XTest, its frame-rate lines and its exit statuses.
#include <gtest/gtest.h>

#include "child_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct rgb {
    int r, g, b;
    bool operator==(const rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// The window's contents as 8-bit components, whatever the screen depth.
struct frame {
    int width = 0, height = 0, depth = 0;
    std::vector<rgb> pixels;
    rgb at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

int component(unsigned long pixel, unsigned long mask)
{
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

// Where the frame differs from the clear colour, judged against the rhombus
// centred at (cx, cy) with half-diagonals 200 and 120 pixels.
struct shape {
    int min_x = 1 << 20, min_y = 1 << 20, max_x = -1, max_y = -1;
    long inside = 0, inside_drawn = 0, outside_drawn = 0;
};

shape find_shape(const frame &f, rgb clear, double cx, double cy)
{
    shape s;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const bool drawn = !(f.at(x, y) == clear);
            const double reach = std::fabs(x + 0.5 - cx) / 200 + std::fabs(y + 0.5 - cy) / 120;
            if (drawn) {
                s.min_x = std::min(s.min_x, x);
                s.max_x = std::max(s.max_x, x);
                s.min_y = std::min(s.min_y, y);
                s.max_y = std::max(s.max_y, y);
            }
            if (reach < 0.98) {
                ++s.inside;
                s.inside_drawn += drawn;
            } else if (reach > 1.02) {
                s.outside_drawn += drawn;
            }
        }
    return s;
}

class SwirlDemo : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr) << "needs an X server (run through scripts/sandbox --x)";
        // The demo's window may vanish between a look-up and a request; the
        // checks that follow report that, Xlib's default would end the test.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
        int event_base, error_base, major, minor;
        ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));
    }
    static void TearDownTestSuite()
    {
        XCloseDisplay(display);
    }

    void SetUp() override
    {
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        if (demo && demo->running()) {
            press_key();
            if (!demo->wait_exit(10s))
                ADD_FAILURE() << "swirldemo did not end on a key press";
        }
        demo.reset();
    }

    // Starts the demo and waits for its window and its first drawn frame.
    void start(bool errors_into_output = false)
    {
        demo = std::make_unique<child_process>(SWIRLDEMO_PATH, std::vector<std::string>{},
                                               errors_into_output);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!(window = find_window()) && std::chrono::steady_clock::now() < deadline)
            demo->pump(20ms);
        ASSERT_NE(window, 0u) << "no window \"GL test\" appeared; stderr: " << demo->error_output();
        ASSERT_TRUE(wait_for_frame([](const frame &, const shape &s) { return s.inside_drawn > 0; },
                                   0, 0))
            << "nothing was drawn";
    }

    static Window find_window()
    {
        Window root_return, parent, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
        Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            char *name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::strcmp(name, "GL test") == 0 &&
                    XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    frame capture() const
    {
        frame f;
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (!image)
            return f;
        f.width = image->width;
        f.height = image->height;
        f.depth = image->depth;
        f.pixels.reserve(static_cast<size_t>(f.width * f.height));
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                f.pixels.push_back({component(p, attributes.visual->red_mask),
                                    component(p, attributes.visual->green_mask),
                                    component(p, attributes.visual->blue_mask)});
            }
        XDestroyImage(image);
        return f;
    }

    // The clear colour as the screen shows it: exact at 24 bits, the
    // nearest 5/6/5-bit colour at 16.
    static rgb clear_colour(int depth)
    {
        const rgb exact{20, 15, 18};  // (0.08, 0.06, 0.07) in 8 bits
        if (depth >= 24)
            return exact;
        return {component(2u << 11, 0xf800), component(4u << 5, 0x7e0), component(2u, 0x1f)};
    }

    // Polls the window's frames until `done` holds for the shape expected
    // at (cx, cy), or five seconds pass. Keeps the last frame and shape.
    template <typename Done>
    bool wait_for_frame(Done done, double cx, double cy)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            demo->pump(0ms);
            last = capture();
            if (last.width > 0) {
                last_shape = find_shape(last, clear_colour(last.depth), cx, cy);
                if (done(last, last_shape))
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // The rhombus's corners lie at (cx, cy - 120), (cx - 200, cy),
    // (cx, cy + 120) and (cx + 200, cy); rasterising leaves a pixel or two.
    bool shape_at(const shape &s, double cx, double cy) const
    {
        const auto near = [](double got, double want) { return std::fabs(got - want) <= 2.5; };
        return near(s.min_x, cx - 200) && near(s.max_x + 1, cx + 200) &&
               near(s.min_y, cy - 120) && near(s.max_y + 1, cy + 120) && s.outside_drawn == 0;
    }

    void move_pointer(int x, int y)
    {
        int root_x, root_y;
        Window child;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x,
                              &root_y, &child);
        XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
        XSync(display, False);
    }

    void press_key()
    {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        const KeyCode key = XKeysymToKeycode(display, XK_Escape);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XSync(display, False);
    }

    static inline Display *display = nullptr;
    std::unique_ptr<child_process> demo;
    Window window = 0;
    frame last;
    shape last_shape;
};

// Under user-mode emulation of the 32-bit ARM target, Mesa's software
// rasteriser takes seconds per frame: frames and the fps cadence cannot be
// watched in a test's time there.
bool emulated()
{
    const char *arm = std::getenv("SANDBOX_ARM");
    return arm && std::string(arm) == "1";
}

TEST_F(SwirlDemo, OpensAnOrdinary800By480WindowTitledGLTest)
{
    ASSERT_NO_FATAL_FAILURE(start());
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, 800);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(attributes.border_width, 0);
    EXPECT_EQ(attributes.c_class, InputOutput);
    EXPECT_EQ(attributes.depth, DefaultDepth(display, DefaultScreen(display)));
    EXPECT_FALSE(attributes.override_redirect);
    const long selected = KeyPressMask | PointerMotionMask | ExposureMask;
    EXPECT_EQ(attributes.all_event_masks & selected, selected);

    // The title is the only property: no hints, no full-screen request.
    int count = 0;
    Atom *properties = XListProperties(display, window, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(properties[0], XA_WM_NAME);
    XFree(properties);
    char *name = nullptr;
    ASSERT_TRUE(XFetchName(display, window, &name));
    EXPECT_STREQ(name, "GL test");
    XFree(name);
}

TEST_F(SwirlDemo, DrawsACentredSwirlingRhombusOnTheClearColour)
{
    if (emulated())
        GTEST_SKIP() << "frames take seconds each under qemu-arm";
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(wait_for_frame(
        [this](const frame &, const shape &s) { return shape_at(s, 400, 240); }, 400, 240))
        << "shape spans x " << last_shape.min_x << ".." << last_shape.max_x << ", y "
        << last_shape.min_y << ".." << last_shape.max_y << ", " << last_shape.outside_drawn
        << " pixels drawn outside";
    const frame first = last;
    const rgb clear = clear_colour(first.depth);
    for (const auto &[x, y] : {std::pair{0, 0}, {799, 0}, {0, 479}, {799, 479}, {400, 100}})
        EXPECT_EQ(first.at(x, y), clear) << x << "," << y;
    // Every fragment differs from the clear colour at 24 bits (the tint's
    // proportions never match it); at 16 bits a rare dark one may round onto it.
    const long undrawn = last_shape.inside - last_shape.inside_drawn;
    EXPECT_LE(undrawn, first.depth >= 24 ? 0 : last_shape.inside / 100);
    // Both signs of the cosine appear: black bands and tinted ones.
    bool black = false, tinted = false;
    for (int x = 250; x < 550; ++x) {
        const rgb p = first.at(x, 240);
        black = black || (p.r < 8 && p.g < 8 && p.b < 8);
        tinted = tinted || (p.r > 200 && p.r > p.g && p.g > p.b);
    }
    EXPECT_TRUE(black);
    EXPECT_TRUE(tinted);

    // The phase steps on every frame, so the bands move.
    ASSERT_TRUE(wait_for_frame(
        [&first](const frame &f, const shape &) {
            long changed = 0;
            for (size_t i = 0; i < f.pixels.size(); ++i)
                changed += !(f.pixels[i] == first.pixels[i]);
            return changed > 10000;
        },
        400, 240))
        << "the pattern did not change";
    EXPECT_TRUE(shape_at(last_shape, 400, 240));
}

TEST_F(SwirlDemo, ShapeFollowsThePointer)
{
    if (emulated())
        GTEST_SKIP() << "frames take seconds each under qemu-arm";
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        int x, y;
    };
    for (const Case c : {Case{600, 120}, Case{250, 300}, Case{400, 240}}) {
        move_pointer(c.x, c.y);
        EXPECT_TRUE(wait_for_frame(
            [this, c](const frame &, const shape &s) { return shape_at(s, c.x, c.y); }, c.x, c.y))
            << "pointer at " << c.x << "," << c.y << ": shape spans x " << last_shape.min_x << ".."
            << last_shape.max_x << ", y " << last_shape.min_y << ".." << last_shape.max_y;
    }
}

TEST_F(SwirlDemo, WritesTheFrameRateEveryHundredFrames)
{
    if (emulated())
        GTEST_SKIP() << "frames take seconds each under qemu-arm";
    ASSERT_NO_FATAL_FAILURE(start());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (demo->output_lines().size() < 6 && std::chrono::steady_clock::now() < deadline)
        demo->pump(50ms);
    const auto &lines = demo->output_lines();
    ASSERT_GE(lines.size(), 6u) << "too few fps lines";

    double reported_seconds = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &text = lines[i].text;
        // The stream's default float form: reading it back and writing it again
        // gives the same text.
        ASSERT_EQ(text.rfind("fps: ", 0), 0u) << text;
        std::istringstream in(text.substr(5));
        float rate = 0;
        ASSERT_TRUE(in >> rate && in.eof()) << text;
        std::ostringstream again;
        again << "fps: " << rate;
        EXPECT_EQ(again.str(), text);
        ASSERT_GT(rate, 0.0f);
        if (i > 0)
            reported_seconds += 100 / rate;
    }
    // The rates add up to the time between the lines only if each line
    // covers 100 frames; the margin is wide, the test sees arrival times only.
    const double seen_seconds =
        std::chrono::duration<double>(lines.back().arrived - lines.front().arrived).count();
    EXPECT_GT(reported_seconds / seen_seconds, 0.7) << reported_seconds << " s reported";
    EXPECT_LT(reported_seconds / seen_seconds, 1.4) << seen_seconds << " s seen";
}

TEST_F(SwirlDemo, KeyPressEndsItWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(start());
    move_pointer(500, 300);
    press_key();
    ASSERT_TRUE(demo->wait_exit(10s)) << "still running after a key press";
    ASSERT_TRUE(WIFEXITED(demo->exit_status()));
    EXPECT_EQ(WEXITSTATUS(demo->exit_status()), 0);
    EXPECT_EQ(demo->error_output(), "");
    EXPECT_EQ(demo->partial_output(), "");
    for (const auto &line : demo->output_lines())
        EXPECT_EQ(line.text.rfind("fps: ", 0), 0u) << line.text;
    // Its window went with it.
    XSync(display, False);
    EXPECT_EQ(find_window(), 0u);
}

// Another client destroys the demo's window: the demo must notice, say so
// once and end, rather than draw to nothing and never see a key again.
struct WindowLoss {
    const char *name;
    bool drag;        // the pointer keeps moving over the window throughout
    bool one_stream;  // standard error into the output pipe, to see the order
};

void PrintTo(const WindowLoss &c, std::ostream *out)
{
    *out << c.name;
}

class SwirlDemoWindowLoss : public SwirlDemo, public testing::WithParamInterface<WindowLoss> {
};

TEST_P(SwirlDemoWindowLoss, EndsWithOneLineAndStatusOne)
{
    if (emulated())
        GTEST_SKIP() << "frames take seconds each under qemu-arm";
    const WindowLoss c = GetParam();
    const std::string message = "Unable to draw: the window was destroyed";
    ASSERT_NO_FATAL_FAILURE(start(c.one_stream));
    // The window is destroyed once the frame loop runs: a window that goes
    // during the EGL set-up is another matter.
    ASSERT_TRUE(wait_for_frame(
        [this](const frame &, const shape &s) { return shape_at(s, 400, 240); }, 400, 240))
        << "the swirl was not drawn";
    int origin_x = 0, origin_y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &origin_x, &origin_y,
                          &child);
    int step = 0;
    const auto drag = [&] {
        ++step;
        XTestFakeMotionEvent(display, DefaultScreen(display), origin_x + 100 + step * 37 % 600,
                             origin_y + 60 + step * 23 % 360, CurrentTime);
        XSync(display, False);
    };
    if (c.drag)
        while (step < 20) {
            drag();
            demo->pump(10ms);
        }

    XDestroyWindow(display, window);
    XSync(display, False);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        if (c.drag)
            drag();
        ended = demo->wait_exit(20ms);
    }
    ASSERT_TRUE(ended) << "still running after its window was destroyed";
    ASSERT_TRUE(WIFEXITED(demo->exit_status()));
    EXPECT_EQ(WEXITSTATUS(demo->exit_status()), 1);
    EXPECT_EQ(demo->partial_output(), "");

    std::vector<std::string> lines;
    for (const auto &line : demo->output_lines())
        lines.push_back(line.text);
    if (c.one_stream) {
        // The message is the last line: no frame-rate line follows it.
        EXPECT_EQ(demo->error_output(), "");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), message);
        lines.pop_back();
    } else {
        EXPECT_EQ(demo->error_output(), message + "\n");
    }
    for (const auto &line : lines)
        EXPECT_EQ(line.rfind("fps: ", 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(Destroyed, SwirlDemoWindowLoss,
                         testing::Values(WindowLoss{"still", false, false},
                                         WindowLoss{"still_one_stream", false, true},
                                         WindowLoss{"dragging", true, false},
                                         WindowLoss{"dragging_one_stream", true, true}),
                         [](const testing::TestParamInfo<WindowLoss> &info) {
                             return std::string(info.param.name);
                         });

TEST(SwirlDemoWithoutServer, SaysSoAndEndsWithStatusOne)
{
    child_process demo(SWIRLDEMO_PATH, {"DISPLAY=:9"});
    ASSERT_TRUE(demo.wait_exit(10s));
    ASSERT_TRUE(WIFEXITED(demo.exit_status()));
    EXPECT_EQ(WEXITSTATUS(demo.exit_status()), 1);
    EXPECT_EQ(demo.error_output(), "cannot connect to X server\n");
    EXPECT_TRUE(demo.output_lines().empty());
}

}  // namespace
