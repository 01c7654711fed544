#include "renderer.h"

#include "window_loop.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

GLint position_loc;
GLint phase_loc;
GLint offset_loc;
float offset_x;
float offset_y;
float p1_pos_x;
float p1_pos_y;

// Each line is one piece with the run of spaces before it; the sources hold
// no line break, GLSL reads the spaces as plain white space.
const char vertex_source[] =
    "                                           attribute vec4"
    "        position;"
    "          varying mediump vec2"
    "  pos;"
    "               uniform vec4"
    "          offset;"
    "                                                     void main()"
    "                              {"
    "                                           gl_Position = position + offset;"
    "         pos = position.xy;"
    "                    }"
    "                                     ";

const char fragment_source[] =
    "                                                         varying mediump vec2"
    "    pos;"
    "                           uniform mediump float"
    "   phase;"
    "                                                                                void"
    "  main()"
    "                                           {"
    "                                                         gl_FragColor"
    "  ="
    "  vec4( 1., 0.9, 0.7, 1.0 ) *"
    "             cos( 30.*sqrt(pos.x*pos.x + 1.5*pos.y*pos.y)"
    "                + atan(pos.y,pos.x) - phase );"
    "               }"
    "                                                   ";

static_assert(sizeof vertex_source == vertex_source_length + 1);
static_assert(sizeof fragment_source == fragment_source_length + 1);

// The first vertex is repeated last so that the strip closes the rhombus.
const GLfloat swirl_vertices[swirl_vertex_count * 3] = {
    0.0f, 0.5f, 0.0f,
    -0.5f, 0.0f, 0.0f,
    0.0f, -0.5f, 0.0f,
    0.5f, 0.0f, 0.0f,
    0.0f, 0.5f, 0.0f,
};
static_assert(sizeof swirl_vertices == 5 * 3 * 4);

float next_phase(float phase)
{
    return fmodf(phase + phase_step, phase_modulus);
}

void report_shader_log(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0)
        return;
    {
        std::vector<char> log(length);
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        log.back() = '\0';
        std::cout << "shader info: " << log.data() << std::flush;
    }
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE)
        std::exit(1);
}

GLuint compile_shader(const char *source, GLenum kind)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    report_shader_log(shader);
    return shader;
}

bool build_swirl_program()
{
    GLuint vertex_shader = compile_shader(vertex_source, GL_VERTEX_SHADER);
    GLuint fragment_shader = compile_shader(fragment_source, GL_FRAGMENT_SHADER);
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex_shader);
    glAttachShader(program, fragment_shader);
    glLinkProgram(program);
    glUseProgram(program);

    // A program that did not link answers -1 for every name, so this check
    // also catches a failed compilation that left no log.
    position_loc = glGetAttribLocation(program, "position");
    phase_loc = glGetUniformLocation(program, "phase");
    offset_loc = glGetUniformLocation(program, "offset");
    if (position_loc < 0 || phase_loc < 0 || offset_loc < 0) {
        std::cerr << "Unable to get uniform location" << std::endl;
        return false;
    }
    return true;
}

void draw_frame()
{
    static bool viewport_ready = false;
    static float phase_value = 0.0f;

    // The only X round trip, once: later size changes are not followed.
    if (!viewport_ready) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(x_display, win, &attributes);
        glViewport(0, 0, attributes.width, attributes.height);
        glClearColor(0.08f, 0.06f, 0.07f, 1.0f);
        viewport_ready = true;
    }
    glClear(GL_COLOR_BUFFER_BIT);

    glUniform1f(phase_loc, phase_value);
    phase_value = next_phase(phase_value);

    // Move by what the pointer moved since the last update, so the offset
    // ends up at the pointer's position.
    if (update_pos) {
        const float dx = norm_x - p1_pos_x;
        const float dy = norm_y - p1_pos_y;
        p1_pos_x = norm_x;
        p1_pos_y = norm_y;
        offset_x = offset_x + dx;
        offset_y = offset_y + dy;
        update_pos = false;
    }
    glUniform4f(offset_loc, offset_x, offset_y, 0.0f, 0.0f);

    glVertexAttribPointer(position_loc, 3, GL_FLOAT, GL_FALSE, 0, swirl_vertices);
    glEnableVertexAttribArray(position_loc);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, swirl_vertex_count);
    eglSwapBuffers(egl_display, egl_surface);
}
