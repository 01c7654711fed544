// The OpenGL ES 2.0 side of the demo: the swirl shaders, the rhombus and one
// frame's drawing.
#pragma once

#include <GLES2/gl2.h>

extern GLint position_loc;
extern GLint phase_loc;
extern GLint offset_loc;
extern float offset_x;  // current shift of the shape, normalised device units
extern float offset_y;
extern float p1_pos_x;  // pointer position consumed by the last offset update
extern float p1_pos_y;

// Single-line sources whose statements are separated by runs of spaces.
extern const char vertex_source[];
extern const char fragment_source[];
constexpr unsigned vertex_source_length = 409;
constexpr unsigned fragment_source_length = 549;

// Five x, y, z vertices: a triangle strip covering the rhombus with corners
// (0, +-0.5) and (+-0.5, 0).
constexpr int swirl_vertex_count = 5;
extern const GLfloat swirl_vertices[swirl_vertex_count * 3];

constexpr GLfloat phase_step = 0.5f;
constexpr GLfloat phase_modulus = 6.282f;

// The phase of the frame after one drawn with `phase`.
float next_phase(float phase);

// Writes the shader's info log, if any, to standard output; ends the process
// with status 1 when the log belongs to a failed compilation.
void report_shader_log(GLuint shader);
GLuint compile_shader(const char *source, GLenum kind);

// Compiles, links and activates the program and looks up its three inputs.
bool build_swirl_program();

// Draws one frame with the current phase and drag offset and swaps it out.
void draw_frame();
