// Frame loops that take swirldemo's frame apart, on the very same window,
// EGL configuration and surface, with the same fps lines:
//
//   swirl-bench-loop clear    clear and swap only: the bare loop
//   swirl-bench-loop flat     the rhombus in one flat colour, then swap
//   swirl-bench-loop shader   the demo's own renderer and shader, in a loop
//                             that only looks for the key press that ends it
//
// clear and flat run through the demo's own loop and event drain; shader
// leaves them out, so that the demo against it shows what the program adds
// to the GL work.
#include "renderer.h"
#include "window_loop.h"

#include <cstdio>
#include <cstring>

namespace {

const char flat_fragment_source[] = "void main() { gl_FragColor = vec4(1.0, 0.9, 0.7, 1.0); }";

enum class mode { clear, flat, shader };

bool build_flat_program()
{
    GLuint program = glCreateProgram();
    glAttachShader(program, compile_shader(vertex_source, GL_VERTEX_SHADER));
    glAttachShader(program, compile_shader(flat_fragment_source, GL_FRAGMENT_SHADER));
    glLinkProgram(program);
    glUseProgram(program);
    position_loc = glGetAttribLocation(program, "position");
    offset_loc = glGetUniformLocation(program, "offset");
    return position_loc >= 0 && offset_loc >= 0;
}

void draw_shape()
{
    glUniform4f(offset_loc, offset_x, offset_y, 0.0f, 0.0f);
    glVertexAttribPointer(position_loc, 3, GL_FLOAT, GL_FALSE, 0, swirl_vertices);
    glEnableVertexAttribArray(position_loc);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, swirl_vertex_count);
}

// No drain, no motion, no lost-window check: a key press ends it, and the
// few other events the window gets stay queued.
int run_bare_shader_loop()
{
    frame_rate_meter meter;
    meter.start();
    XEvent event;
    while (!XCheckTypedEvent(x_display, KeyPress, &event)) {
        draw_frame();
        meter.count_frame();
    }
    tear_down();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    mode chosen;
    if (argc == 2 && std::strcmp(argv[1], "clear") == 0)
        chosen = mode::clear;
    else if (argc == 2 && std::strcmp(argv[1], "flat") == 0)
        chosen = mode::flat;
    else if (argc == 2 && std::strcmp(argv[1], "shader") == 0)
        chosen = mode::shader;
    else {
        std::fprintf(stderr, "usage: swirl-bench-loop clear | flat | shader\n");
        return 2;
    }
    if (!open_window() || !set_up_egl())
        return 1;
    if (chosen == mode::shader)
        return build_swirl_program() ? run_bare_shader_loop() : 1;
    if (chosen == mode::flat && !build_flat_program())
        return 1;

    XWindowAttributes attributes{};
    XGetWindowAttributes(x_display, win, &attributes);
    glViewport(0, 0, attributes.width, attributes.height);
    glClearColor(0.08f, 0.06f, 0.07f, 1.0f);

    if (chosen == mode::flat)
        return run_frame_loop([] {
            glClear(GL_COLOR_BUFFER_BIT);
            draw_shape();
            eglSwapBuffers(egl_display, egl_surface);
        });
    return run_frame_loop([] {
        glClear(GL_COLOR_BUFFER_BIT);
        eglSwapBuffers(egl_display, egl_surface);
    });
}
