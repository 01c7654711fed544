// In-process tests of the demo's pieces: the pointer mapping, the frame-rate
// meter, the shader sources, and the renderer on a real Mesa context in a real
// window of the sandbox's X server.
#include <gtest/gtest.h>

#include "renderer.h"
#include "window_loop.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The rate of a line "fps: <rate>\n" whose number is in the stream's default
// float form (reading it back and writing it again gives the same text);
// -1 for any other text.
float rate_of(const std::string &line)
{
    if (line.rfind("fps: ", 0) != 0 || line.back() != '\n')
        return -1;
    const std::string number = line.substr(5, line.size() - 6);
    std::istringstream in(number);
    float rate = -1;
    if (!(in >> rate) || !in.eof())
        return -1;
    std::ostringstream again;
    again << rate;
    return again.str() == number ? rate : -1;
}

TEST(PointerMotion, MapsWindowPixelsToDeviceUnits)
{
    struct Case {
        int x, y;
        float expect_x, expect_y;
    };
    const Case cases[] = {
        {0, 0, -1.0f, 1.0f},
        {400, 240, 0.0f, 0.0f},
        {800, 480, 1.0f, -1.0f},
        {600, 120, 0.5f, 0.5f},
        {100, 420, -0.75f, -0.75f},
        // Beyond the window the mapping simply extends.
        {-400, 960, -2.0f, -3.0f},
    };
    for (const Case &c : cases) {
        update_pos = false;
        note_pointer_motion(c.x, c.y);
        EXPECT_EQ(norm_x, c.expect_x) << "x " << c.x;
        EXPECT_EQ(norm_y, c.expect_y) << "y " << c.y;
        EXPECT_TRUE(update_pos);
    }
    update_pos = false;
}

TEST(FrameRateMeter, ReportsEveryHundredFramesWithDefaultFloatFormat)
{
    frame_rate_meter meter;
    meter.start();
    // Pretend the interval began 1000 seconds ago: a tenth of a frame a second,
    // whatever the few milliseconds this test itself takes.
    meter.fps_start.tv_sec -= 1000;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 99; ++i)
        meter.count_frame();
    const std::string before = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    EXPECT_EQ(meter.frame_count, 99);

    testing::internal::CaptureStdout();
    meter.count_frame();
    const std::string line = testing::internal::GetCapturedStdout();
    // General notation, at most six significant digits, no trailing zeros.
    EXPECT_GE(rate_of(line), 0.0999f) << line;
    EXPECT_LE(rate_of(line), 0.1f) << line;
    EXPECT_EQ(meter.frame_count, 0);

    // The next interval starts at the report: 100 quick frames give a large rate.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 100; ++i)
        meter.count_frame();
    const std::string next = testing::internal::GetCapturedStdout();
    EXPECT_GT(rate_of(next), 1000.0f) << next;
}

// The pieces of a source and the run of spaces before each; every space
// inside a piece is single and nothing else lies between them.
struct Piece {
    int spaces;
    const char *text;
};

const Piece vertex_pieces[] = {
    {43, "attribute vec4"}, {8, "position;"}, {10, "varying mediump vec2"}, {2, "pos;"},
    {15, "uniform vec4"}, {10, "offset;"}, {53, "void main()"}, {30, "{"},
    {43, "gl_Position = position + offset;"}, {9, "pos = position.xy;"}, {20, "}"},
};
const Piece fragment_pieces[] = {
    {57, "varying mediump vec2"}, {4, "pos;"}, {27, "uniform mediump float"}, {3, "phase;"},
    {80, "void"}, {2, "main()"}, {43, "{"}, {57, "gl_FragColor"}, {2, "="},
    {2, "vec4( 1., 0.9, 0.7, 1.0 ) *"}, {13, "cos( 30.*sqrt(pos.x*pos.x + 1.5*pos.y*pos.y)"},
    {16, "+ atan(pos.y,pos.x) - phase );"}, {15, "}"},
};

template <size_t N>
void expect_layout(const char *source, size_t length, const Piece (&pieces)[N], int trailing)
{
    ASSERT_EQ(std::strlen(source), length);
    EXPECT_EQ(std::strchr(source, '\n'), nullptr);
    std::string expected;
    for (const Piece &piece : pieces)
        expected += std::string(piece.spaces, ' ') + piece.text;
    expected += std::string(trailing, ' ');
    EXPECT_EQ(std::string(source), expected);
}

TEST(ShaderSources, HaveTheDevicesExactLayout)
{
    expect_layout(vertex_source, 409, vertex_pieces, 37);
    expect_layout(fragment_source, 549, fragment_pieces, 51);
}

// A real window and context, made by the program's own start-up phases.
class DemoWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A shader found in Mesa's cache is not compiled again and then has no
        // log, which would hide the warnings this suite looks for.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        ASSERT_TRUE(open_window()) << "needs an X server (run through scripts/sandbox --x)";
        ASSERT_TRUE(set_up_egl());
        testing::internal::CaptureStdout();
        built = build_swirl_program();
        build_output = testing::internal::GetCapturedStdout();
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    }
    void SetUp() override
    {
        ASSERT_NE(egl_context, EGL_NO_CONTEXT) << "no window and context to test with";
    }
    static void TearDownTestSuite()
    {
        if (x_display)
            tear_down();
    }

    static std::vector<float> uniform(GLint location, int count)
    {
        std::vector<float> values(4, -99.0f);
        glGetUniformfv(program, location, values.data());
        values.resize(count);
        return values;
    }

    static inline bool built = false;
    static inline std::string build_output;
    static inline GLint program = 0;
};

TEST_F(DemoWindow, BuildsTheSwirlProgramWithoutLog)
{
    EXPECT_TRUE(built);
    EXPECT_EQ(build_output, "");
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    GLint attached = 0;
    glGetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    EXPECT_EQ(attached, 2);
    EXPECT_GE(position_loc, 0);
    EXPECT_GE(phase_loc, 0);
    EXPECT_GE(offset_loc, 0);
}

// Runs first among the drawing tests: it needs draw_frame's very first calls.
TEST_F(DemoWindow, FirstFrameSetsViewportAndPhaseStepsAndWraps)
{
    std::vector<float> uploaded;
    for (int frame = 1; frame <= 16; ++frame) {
        draw_frame();
        uploaded.push_back(uniform(phase_loc, 1)[0]);
        if (frame == 1) {
            GLint viewport[4] = {};
            glGetIntegerv(GL_VIEWPORT, viewport);
            EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4),
                      (std::vector<GLint>{0, 0, 800, 480}));
            GLfloat clear[4] = {};
            glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
            EXPECT_EQ(std::vector<GLfloat>(clear, clear + 4),
                      (std::vector<GLfloat>{0.08f, 0.06f, 0.07f, 1.0f}));
        }
    }
    const std::vector<float> expected = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f,
                                         4.0f, 4.5f, 5.0f, 5.5f, 6.0f, 0.21799994f,
                                         0.71799994f, 1.21799994f};
    EXPECT_EQ(uploaded, expected);

    // The viewport is fixed at the first frame, whatever the window does later.
    XResizeWindow(x_display, win, 640, 400);
    XSync(x_display, False);
    draw_frame();
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 480);
    XResizeWindow(x_display, win, 800, 480);
    XSync(x_display, False);
}

TEST_F(DemoWindow, OffsetFollowsTheLastPointerPosition)
{
    // Several motions before one frame: one update, to the last position.
    note_pointer_motion(100, 100);
    note_pointer_motion(600, 120);
    draw_frame();
    EXPECT_FALSE(update_pos);
    EXPECT_EQ(uniform(offset_loc, 4), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));

    // Without motion the offset stays.
    draw_frame();
    EXPECT_EQ(uniform(offset_loc, 4), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));

    note_pointer_motion(100, 420);
    draw_frame();
    EXPECT_EQ(uniform(offset_loc, 4), (std::vector<float>{-0.75f, -0.75f, 0.0f, 0.0f}));
    EXPECT_EQ(p1_pos_x, -0.75f);
    EXPECT_EQ(p1_pos_y, -0.75f);

    note_pointer_motion(400, 240);
    draw_frame();
    EXPECT_EQ(uniform(offset_loc, 4), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
}

// Events sent through the server to the window, as its creator receives them.
void send_to_window(int type, int x = 0, int y = 0)
{
    XEvent event{};
    event.type = type;
    event.xany.window = win;
    if (type == MotionNotify) {
        event.xmotion.x = x;
        event.xmotion.y = y;
        event.xmotion.x_root = x + 1000;  // must not be taken for the position
        event.xmotion.y_root = y + 1000;
    }
    XSendEvent(x_display, win, False, 0, &event);
}

TEST_F(DemoWindow, EventDrainTakesEveryEventAndRemembersAKeyPress)
{
    XSync(x_display, False);
    EXPECT_EQ(drain_events(), drain_outcome::go_on);  // the mapping's Expose changes nothing
    EXPECT_FALSE(update_pos);

    // A key press does not end the drain: the motions after it still count,
    // the last one wins.
    send_to_window(MotionNotify, 100, 100);
    send_to_window(KeyPress);
    send_to_window(MotionNotify, 600, 120);
    send_to_window(Expose);
    XSync(x_display, False);
    EXPECT_EQ(drain_events(), drain_outcome::quit);
    EXPECT_EQ(XPending(x_display), 0);
    EXPECT_TRUE(update_pos);
    EXPECT_EQ(norm_x, 0.5f);
    EXPECT_EQ(norm_y, 0.5f);

    update_pos = false;
    send_to_window(KeyRelease);
    send_to_window(Expose);
    XSync(x_display, False);
    EXPECT_EQ(drain_events(), drain_outcome::go_on);
    EXPECT_FALSE(update_pos);
}

TEST_F(DemoWindow, EventDrainReportsTheLossOfTheWindowAboveAKeyPress)
{
    XSync(x_display, False);
    ASSERT_EQ(drain_events(), drain_outcome::go_on);

    // A notice that another client sends is no loss: the window still stands.
    XEvent forged{};
    forged.type = DestroyNotify;
    forged.xdestroywindow.event = win;
    forged.xdestroywindow.window = win;
    XSendEvent(x_display, win, False, 0, &forged);
    XSync(x_display, False);
    EXPECT_EQ(drain_events(), drain_outcome::go_on);

    // A window that really goes, in the same drain as a key press and a
    // motion: the loss wins and every event is still taken. The suite's own
    // window stays for the other tests.
    const Window kept = win;
    XSetWindowAttributes attributes{};
    attributes.event_mask = StructureNotifyMask;
    win = XCreateWindow(x_display, DefaultRootWindow(x_display), 0, 0, 10, 10, 0, CopyFromParent,
                        InputOutput, nullptr, CWEventMask, &attributes);
    send_to_window(KeyPress);
    send_to_window(MotionNotify, 600, 120);
    XDestroyWindow(x_display, win);
    XSync(x_display, False);
    const drain_outcome outcome = drain_events();
    win = kept;
    EXPECT_EQ(outcome, drain_outcome::window_lost);
    EXPECT_EQ(XPending(x_display), 0);
    EXPECT_TRUE(update_pos);
    EXPECT_EQ(norm_x, 0.5f);
    update_pos = false;
}

TEST_F(DemoWindow, ShaderWarningIsWrittenAndCompilationGoesOn)
{
    const char *source = "#extension GL_no_such_extension : warn\n"
                         "void main() { gl_FragColor = vec4(1.0); }\n";
    testing::internal::CaptureStdout();
    const GLuint shader = compile_shader(source, GL_FRAGMENT_SHADER);
    const std::string written = testing::internal::GetCapturedStdout();

    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ASSERT_NE(log[0], '\0') << "this GL gave no warning to test with";
    // The log as it stands, without a line end of our own.
    EXPECT_EQ(written, std::string("shader info: ") + log);
    glDeleteShader(shader);
}

TEST_F(DemoWindow, FailedCompilationEndsTheProcessAfterItsLog)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            dup2(2, 1);  // let the death test see what goes to standard output
            compile_shader("void main() { gl_FragColor = no_such_value; }", GL_FRAGMENT_SHADER);
        },
        testing::ExitedWithCode(1), "^shader info: .*no_such_value");
}

}  // namespace
