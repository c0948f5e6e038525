#include "platform/gles/renderer.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/device.h"
#include "platform/stream_texture.h"
#include "platform/video.h"

namespace kv::gles {
namespace {

// Takes positions in screen pixels with the origin at the top left and y down. On a screen 1080
// wide, x = 270 becomes 270 / 1080 * 2 - 1 = -0.5, and y = 0 becomes 1, the top edge of clip
// space.
const char* kQuadVertex = R"(#version 300 es
uniform vec2 u_screen;
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = vec4(a_pos.x / u_screen.x * 2.0 - 1.0, 1.0 - a_pos.y / u_screen.y * 2.0, 0.0, 1.0);
}
)";

// How a fragment samples its picture (u_mode): 0 the colour texture, 1 the glyph atlas's coverage,
// 2 the three planes of a 4:2:0 frame, converted here as limited-range BT.601 (the same integer
// formula as the CPU conversion in stream_texture.cpp, so a photo of a video surface matches the
// screen). u_chroma carries a luma coordinate onto the chroma planes, whose texels each cover two
// luma pixels (less than 1 for an odd size).
const char* kSampleFunction = R"(
uniform sampler2D u_tex;
uniform sampler2D u_tex_u;
uniform sampler2D u_tex_v;
uniform int u_mode;
uniform vec2 u_chroma;
vec4 Sample(vec2 uv) {
  if (u_mode == 2) {
    highp float y = texture(u_tex, uv).r * 255.0 - 16.0;
    highp vec2 c = uv * u_chroma;
    highp float u = texture(u_tex_u, c).r * 255.0 - 128.0;
    highp float v = texture(u_tex_v, c).r * 255.0 - 128.0;
    highp vec3 rgb = vec3(298.0 * y + 409.0 * v, 298.0 * y - 100.0 * u - 208.0 * v, 298.0 * y + 516.0 * u);
    return vec4(clamp(rgb / (256.0 * 255.0), 0.0, 1.0), 1.0);
  }
  vec4 t = texture(u_tex, uv);
  if (u_mode == 1) t = vec4(1.0, 1.0, 1.0, t.r);
  return t;
}
)";

const std::string kQuadFragment = std::string(R"(#version 300 es
precision mediump float;
)") + kSampleFunction + R"(
in vec2 v_uv;
in vec4 v_color;
out vec4 o_color;
void main() { o_color = Sample(v_uv) * v_color; }
)";

// Widgets of world-space canvases: their corners already carried into clip space on the CPU (a
// canvas's quads are few), so one buffer holds every canvas of the frame.
const char* kWorldQuadVertex = R"(#version 300 es
layout(location = 0) in vec4 a_clip;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
out vec2 v_uv;
out vec4 v_color;
void main() {
  v_uv = a_uv;
  v_color = a_color;
  gl_Position = a_clip;
}
)";

// Meshes are lit in the scene's space, which is the camera's (the eye at the origin): a directional
// light and ambient, on both sides, the side facing away from its normals darker, and a soft sheen
// that grows towards grazing angles as it does on cloth, with a broad highlight.
const char* kMeshVertex = R"(#version 300 es
uniform mat4 u_mvp;
uniform mat4 u_model;
uniform mat3 u_normal_matrix;
layout(location = 0) in vec3 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec3 a_normal;
out vec2 v_uv;
out vec3 v_normal;
out vec3 v_position;
void main() {
  v_uv = vec2(a_uv.x, 1.0 - a_uv.y);
  v_normal = u_normal_matrix * a_normal;
  v_position = (u_model * vec4(a_pos, 1.0)).xyz;
  gl_Position = u_mvp * vec4(a_pos, 1.0);
}
)";

const std::string kMeshFragment = std::string(R"(#version 300 es
precision mediump float;
)") + kSampleFunction + R"(
uniform vec4 u_tint;
uniform vec3 u_light;  // towards the light, unit length
in vec2 v_uv;
in vec3 v_normal;
in vec3 v_position;
out vec4 o_color;
const float kAmbient = 0.38;
const float kDiffuse = 0.62;
const float kBackShade = 0.62;
const float kSheen = 0.22;
const float kHighlight = 0.10;
void main() {
  vec4 base = Sample(v_uv) * u_tint;
  vec3 eye = normalize(-v_position);
  float len = length(v_normal);
  vec3 n = len > 1e-6 ? v_normal / len : eye;
  float facing = dot(n, eye);
  // Two-sided: the side turned away from the eye is lit as seen from the eye's side.
  float side = 1.0;
  if (facing < 0.0) {
    n = -n;
    facing = -facing;
    side = kBackShade;
  }
  float diffuse = max(dot(n, u_light), 0.0);
  float sheen = kSheen * pow(1.0 - facing, 2.0) * (0.5 + 0.5 * diffuse);
  float highlight = kHighlight * pow(max(dot(n, normalize(u_light + eye)), 0.0), 10.0);
  vec3 lit = base.rgb * (kAmbient + kDiffuse * diffuse) + (sheen + highlight) * mix(base.rgb, vec3(1.0), 0.6);
  o_color = vec4(lit * side, base.a);
}
)";

// Towards the key light: above, to the left and in front of the scene, so folds that turn sideways
// or downwards read as light and shade while a surface facing the camera keeps most of its colour.
constexpr float kLight[3] = {-0.55f, 0.50f, -0.67f};

std::string GlErrorText(GLenum error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", error);
  return code;
}

// On success the caller owns the shader; on failure it is already deleted and the driver's log is
// in the error.
Result<GLuint> Compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    return Error(std::string("shader did not compile: ") + log);
  }
  return shader;
}

Result<GLuint> Link(const char* vertex, const std::string& fragment) {
  KV_TRY_ASSIGN(GLuint vs, Compile(GL_VERTEX_SHADER, vertex));
  auto fs = Compile(GL_FRAGMENT_SHADER, fragment.c_str());
  if (!fs) {
    glDeleteShader(vs);
    return std::move(fs).error();
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, *fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(*fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    glDeleteProgram(program);
    return Error(std::string("shader program did not link: ") + log);
  }
  return program;
}

// Surface pixels per reference pixel for a world-space canvas: about as many as it covers on the
// screen, in powers of two, so texts are shaped crisp and a canvas that moves or grows a little keeps
// its glyphs (no new ones, no atlas upload).
float SurfaceDensity(const Mat4& mvp, const Rect& area, int screen_width, int screen_height) {
  // Projects a point of the plane z = 0, which is why the matrix's third column is left out. The
  // result is in pixels from the screen's centre, enough for measuring distances. A point at or
  // behind the camera has no usable w and is refused.
  auto pixel = [&](float x, float y, float& px, float& py) {
    const float w = mvp.m[3] * x + mvp.m[7] * y + mvp.m[15];
    if (w <= 1e-6f) return false;
    px = (mvp.m[0] * x + mvp.m[4] * y + mvp.m[12]) / w * 0.5f * static_cast<float>(screen_width);
    py = (mvp.m[1] * x + mvp.m[5] * y + mvp.m[13]) / w * 0.5f * static_cast<float>(screen_height);
    return true;
  };
  float x0, y0, x1, y1, x2, y2;
  const float hw = area.width / 2, hh = area.height / 2;
  // Three corners give one horizontal and one vertical edge. If one of them lies behind the camera
  // the size on screen means nothing, so the canvas falls back to one pixel per reference pixel.
  if (!pixel(-hw, hh, x0, y0) || !pixel(hw, hh, x1, y1) || !pixel(-hw, -hh, x2, y2)) return 1;
  const float across = std::hypot(x1 - x0, y1 - y0) / area.width;
  const float down = std::hypot(x2 - x0, y2 - y0) / area.height;
  // The larger of the two, so that a canvas turned sideways stays crisp along the edge that is not
  // foreshortened.
  const float density = std::max(across, down);
  if (!std::isfinite(density) || density <= 0) return 1;
  // Rounding happens on the exponent: 1.4 has log2 of about 0.49 and becomes 1, 1.5 has about 0.58
  // and becomes 2. The limits keep a canvas right in front of the camera from asking for huge
  // glyphs.
  return std::clamp(std::exp2(std::round(std::log2(density))), 0.25f, 4.0f);
}

// The vertex array of a quad stream: a position of that many floats, then texture coordinates and a
// colour of four bytes; its quads' corners indexed by the shared quad index buffer.
template <class Vertex>
void QuadVertexArray(GLint position_floats, GLuint& vao, GLuint& vbo, GLuint ibo) {
  glGenVertexArrays(1, &vao);
  glGenBuffers(1, &vbo);
  glBindVertexArray(vao);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
  const auto stride = static_cast<GLsizei>(sizeof(Vertex));
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, position_floats, GL_FLOAT, GL_FALSE, stride,
                        reinterpret_cast<void*>(offsetof(Vertex, x)));
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, u)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        reinterpret_cast<void*>(offsetof(Vertex, r)));
}

// The sampling uniforms of a program that samples through kSampleFunction.
struct Sampling {
  GLint mode = -1, chroma = -1;
};
Sampling SamplingOf(GLuint program) {
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
  glUniform1i(glGetUniformLocation(program, "u_tex_u"), 1);
  glUniform1i(glGetUniformLocation(program, "u_tex_v"), 2);
  Sampling s{glGetUniformLocation(program, "u_mode"), glGetUniformLocation(program, "u_chroma")};
  glUniform1i(s.mode, 0);
  glUniform2f(s.chroma, 1, 1);
  glUseProgram(0);
  return s;
}

// Per-vertex normals of a mesh that has none (or not one per vertex): each vertex the sum of its
// triangles' area-weighted normals, for the lighting.
void SmoothNormals(const Mesh& mesh, std::vector<Vec3>& out) {
  out.assign(mesh.vertices.size(), Vec3{0, 0, 0});
  const size_t n = mesh.vertices.size();
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    const int32_t a = mesh.triangles[t], b = mesh.triangles[t + 1], c = mesh.triangles[t + 2];
    if (a < 0 || b < 0 || c < 0 || static_cast<size_t>(a) >= n || static_cast<size_t>(b) >= n ||
        static_cast<size_t>(c) >= n)
      continue;
    const Vec3 &pa = mesh.vertices[a], &pb = mesh.vertices[b], &pc = mesh.vertices[c];
    const float ux = pb.x - pa.x, uy = pb.y - pa.y, uz = pb.z - pa.z;
    const float vx = pc.x - pa.x, vy = pc.y - pa.y, vz = pc.z - pa.z;
    const Vec3 face{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    for (int32_t i : {a, b, c}) out[i] = {out[i].x + face.x, out[i].y + face.y, out[i].z + face.z};
  }
}

// Rounds to the nearest step instead of cutting off: 0.5 gives 127.5 and so 128. Values outside 0
// to 1 are clamped first, as they would wrap in the cast.
uint8_t Byte(float v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

struct GlesRenderer::Gpu {
  GLuint quad_program = 0, mesh_program = 0, world_program = 0;
  GLint u_screen = -1, u_mvp = -1, u_tint = -1, u_model = -1, u_normal_matrix = -1, u_light = -1;
  Sampling quad_sampling, world_sampling, mesh_sampling;
  // One vertex buffer for each stream (backdrop, screen widgets, world-space canvases), each used
  // once a frame, so what was sent stays there and a frame like the last one sends nothing.
  static constexpr int kStreams = 3;
  GLuint stream_vao[kStreams] = {}, stream_vbo[kStreams] = {};
  std::vector<uint8_t> sent[kStreams];
  // Every quad's six indices follow the same pattern: one buffer, filled when it grows.
  GLuint quad_ibo = 0;
  size_t quad_indices = 0;  // quads it holds
  GLuint mesh_vao = 0, mesh_vbo = 0, mesh_ibo = 0;
  GLuint fbo = 0, color = 0, depth = 0;
  GLuint white = 0, black = 0, atlas = 0;
  GLint max_texture = 0;
  // All ones, so that the first Flush sees another generation and fills the atlas, whose contents
  // Init leaves undefined.
  uint64_t atlas_generation = ~0ull;

  ~Gpu() {
    glDeleteProgram(quad_program);
    glDeleteProgram(mesh_program);
    glDeleteProgram(world_program);
    glDeleteVertexArrays(kStreams, stream_vao);
    glDeleteVertexArrays(1, &mesh_vao);
    glDeleteBuffers(kStreams, stream_vbo);
    const GLuint buffers[] = {quad_ibo, mesh_vbo, mesh_ibo};
    glDeleteBuffers(3, buffers);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &depth);
    const GLuint textures[] = {color, white, black, atlas};
    glDeleteTextures(4, textures);
  }
};

struct GlesRenderer::Batch {
  struct Vertex {
    float x, y, u, v;
    uint8_t r, g, b, a;
  };
  struct Run {
    GLuint texture;
    Sample mode;
    ScreenRect clip;
    bool clipped;
    uint32_t first, count;  // indices (six a quad, in the order the quads were batched)
  };
  // A world-space canvas's widgets: surface pixels carried onto the canvas's plane (x, y in its
  // object's space) and on into clip space.
  struct WorldVertex {
    float x, y, z, w, u, v;
    uint8_t r, g, b, a;
  };
  struct Projector {
    Mat4 mvp;
    float sx, sy, ox, oy;  // surface pixel to the object's space: x * sx + ox, y * sy + oy
  };
  std::vector<Vertex> vertices;
  std::vector<WorldVertex> world_vertices;
  std::vector<Run> runs;
  const Projector* projector = nullptr;  // set while a world-space canvas is batched
  bool split = false;                    // the next quad starts a run of its own
  // Screen widgets: a quad that hides the whole surface drops everything batched before it, and
  // `covered` then says that nothing beneath the widgets (backdrop, 3D scene) shows either. When
  // that quad is one colour it is not drawn at all: the frame is cleared to it (`clear`), which
  // leaves the same pixels for a fraction of the work.
  float cover_width = 0, cover_height = 0;  // the surface's size; 0: no culling
  bool covered = false;
  std::array<uint8_t, 4> clear{0, 0, 0, 255};
  enum class Fill : uint8_t { Translucent, Opaque, Solid };  // Solid: opaque, and one colour
  int widgets = 0;                                           // batched since the last Clear

  size_t quads() const { return vertices.size() / 4 + world_vertices.size() / 4; }

  // `fill`: whether every texel the quad samples has full alpha, and whether they are all white (the
  // quad is its colour); the colour's own alpha is checked here.
  void Quad(GLuint texture, Sample mode, const ScreenRect* clip, float x0, float y0, float x1, float y1,
            float u0, float v0, float u1, float v1, const Color& c, Fill fill = Fill::Translucent) {
    if (projector) {
      WorldQuad(texture, mode, clip, x0, y0, x1, y1, u0, v0, u1, v1, c);
      return;
    }
    if (clip) {
      // Quads wholly outside their viewport cost nothing.
      if (x1 <= clip->x || y1 <= clip->y || x0 >= clip->x + clip->width || y0 >= clip->y + clip->height)
        return;
    }
    const uint8_t r = Byte(c.r), g = Byte(c.g), b = Byte(c.b), a = Byte(c.a);
    if (fill != Fill::Translucent && a == 255 && !clip && cover_width > 0 && x0 <= 0 && y0 <= 0 &&
        x1 >= cover_width && y1 >= cover_height) {
      // Drawn over with full alpha, the blend leaves nothing of what was beneath.
      const bool own_run = split;
      vertices.clear();
      runs.clear();
      split = own_run;
      covered = true;
      clear = {0, 0, 0, 255};
      if (fill == Fill::Solid) {
        clear = {r, g, b, a};
        return;
      }
    }
    const bool clipped = clip != nullptr;
    const ScreenRect box = clip ? *clip : ScreenRect{};
    if (split || runs.empty() || runs.back().texture != texture || runs.back().mode != mode ||
        runs.back().clipped != clipped ||
        (clipped && std::memcmp(&runs.back().clip, &box, sizeof box) != 0)) {
      runs.push_back({texture, mode, box, clipped, static_cast<uint32_t>(vertices.size() / 4 * 6), 0});
      split = false;
    }
    vertices.push_back({x0, y0, u0, v0, r, g, b, a});
    vertices.push_back({x1, y0, u1, v0, r, g, b, a});
    vertices.push_back({x1, y1, u1, v1, r, g, b, a});
    vertices.push_back({x0, y1, u0, v1, r, g, b, a});
    runs.back().count += 6;
  }
  // A scissor cannot follow a posed plane, so a clipped quad is cut here, its texture coordinates
  // with it (the quads of a canvas are upright in its surface).
  void WorldQuad(GLuint texture, Sample mode, const ScreenRect* clip, float x0, float y0, float x1, float y1,
                 float u0, float v0, float u1, float v1, const Color& c) {
    if (x1 <= x0 || y1 <= y0) return;
    if (clip) {
      const float cx0 = std::max(x0, clip->x), cy0 = std::max(y0, clip->y);
      const float cx1 = std::min(x1, clip->x + clip->width), cy1 = std::min(y1, clip->y + clip->height);
      if (cx1 <= cx0 || cy1 <= cy0) return;
      const float du = (u1 - u0) / (x1 - x0), dv = (v1 - v0) / (y1 - y0);
      u1 = u0 + (cx1 - x0) * du, u0 += (cx0 - x0) * du;
      v1 = v0 + (cy1 - y0) * dv, v0 += (cy0 - y0) * dv;
      x0 = cx0, y0 = cy0, x1 = cx1, y1 = cy1;
    }
    if (split || runs.empty() || runs.back().texture != texture || runs.back().mode != mode) {
      runs.push_back(
          {texture, mode, ScreenRect{}, false, static_cast<uint32_t>(world_vertices.size() / 4 * 6), 0});
      split = false;
    }
    const uint8_t r = Byte(c.r), g = Byte(c.g), b = Byte(c.b), a = Byte(c.a);
    const Mat4& m = projector->mvp;
    auto corner = [&](float x, float y, float u, float v) {
      const float lx = x * projector->sx + projector->ox, ly = y * projector->sy + projector->oy;
      world_vertices.push_back({m.m[0] * lx + m.m[4] * ly + m.m[12], m.m[1] * lx + m.m[5] * ly + m.m[13],
                                m.m[2] * lx + m.m[6] * ly + m.m[14], m.m[3] * lx + m.m[7] * ly + m.m[15], u,
                                v, r, g, b, a});
    };
    corner(x0, y0, u0, v0);
    corner(x1, y0, u1, v0);
    corner(x1, y1, u1, v1);
    corner(x0, y1, u0, v1);
    runs.back().count += 6;
  }
  void Clear() {
    vertices.clear();
    world_vertices.clear();
    runs.clear();
    split = false;
    covered = false;
    clear = {0, 0, 0, 255};
    widgets = 0;
  }
};

GlesRenderer::GlesRenderer(int width, int height)
    : width_(width),
      height_(height),
      read_back_(std::make_unique<FrameReadBack>([this](const std::string& message) { Report(message); })) {}

// A live picture's textures: one for an RGB or RGBA frame, three one-channel planes for a 4:2:0
// one, kept from frame to frame.
struct GlesRenderer::StreamGpu {
  std::weak_ptr<StreamTexture> stream;
  std::array<GLuint, 3> ids{};
  int planes = 0;
  int width = 0, height = 0;  // of the frame last uploaded, which the textures are allocated for
  StreamFormat format = StreamFormat::Rgb8;
  bool shown = false;  // a frame is up (not before the first, nor after a refused one or a Clear)
  uint64_t sequence = 0;
  uint64_t refreshed = ~0ull;  // the draw serial of the last look at the stream
  bool too_large = false;

  void Release(std::unordered_map<unsigned, Chroma>& chroma) {
    if (planes == 3) chroma.erase(ids[0]);
    glDeleteTextures(planes, ids.data());
    ids = {};
    planes = 0;
    width = height = 0;
  }
};

GlesRenderer::~GlesRenderer() {
  for (auto& [key, cached] : textures_) glDeleteTextures(1, &cached.id);
  for (auto& [key, stream] : streams_) stream->Release(chroma_);
}

Result<std::unique_ptr<GlesRenderer>> GlesRenderer::Create(int width, int height, const std::string& font) {
  if (width <= 0 || height <= 0)
    return Error("a screen of " + std::to_string(width) + " x " + std::to_string(height));
  std::unique_ptr<GlesRenderer> renderer(new GlesRenderer(width, height));
  KV_TRY(renderer->Init(font));
  // Ready before the first capture: its helper threads started, their buffers paged in.
  renderer->read_back_->Prepare(renderer->gpu_->fbo, renderer->gpu_->color, width, height);
  return renderer;
}

Status GlesRenderer::Init(const std::string& font) {
  if (!glGetString(GL_VERSION)) return Error("no current OpenGL ES context");
  KV_TRY_ASSIGN(text_, TextEngine::Load(font));
  gpu_ = std::make_unique<Gpu>();
  batch_ = std::make_unique<Batch>();
  world_ = std::make_unique<Batch>();
  screen_ = std::make_unique<Batch>();
  Gpu& g = *gpu_;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &g.max_texture);
  if (width_ > g.max_texture || height_ > g.max_texture) {
    return Error("a screen of " + std::to_string(width_) + " x " + std::to_string(height_) +
                 " is larger than this GPU draws (" + std::to_string(g.max_texture) + ")");
  }
  KV_TRY_ASSIGN(g.quad_program, Link(kQuadVertex, kQuadFragment));
  KV_TRY_ASSIGN(g.mesh_program, Link(kMeshVertex, kMeshFragment));
  KV_TRY_ASSIGN(g.world_program, Link(kWorldQuadVertex, kQuadFragment));
  g.quad_sampling = SamplingOf(g.quad_program);
  g.world_sampling = SamplingOf(g.world_program);
  g.mesh_sampling = SamplingOf(g.mesh_program);
  g.u_screen = glGetUniformLocation(g.quad_program, "u_screen");
  glUseProgram(g.quad_program);
  glUniform2f(g.u_screen, static_cast<float>(width_), static_cast<float>(height_));
  glUseProgram(0);
  g.u_mvp = glGetUniformLocation(g.mesh_program, "u_mvp");
  g.u_tint = glGetUniformLocation(g.mesh_program, "u_tint");
  g.u_model = glGetUniformLocation(g.mesh_program, "u_model");
  g.u_normal_matrix = glGetUniformLocation(g.mesh_program, "u_normal_matrix");
  g.u_light = glGetUniformLocation(g.mesh_program, "u_light");
  {
    const float len = std::sqrt(kLight[0] * kLight[0] + kLight[1] * kLight[1] + kLight[2] * kLight[2]);
    glUseProgram(g.mesh_program);
    glUniform3f(g.u_light, kLight[0] / len, kLight[1] / len, kLight[2] / len);
    glUseProgram(0);
  }

  glGenBuffers(1, &g.quad_ibo);
  for (Stream stream : {Stream::Backdrop, Stream::Screen}) {
    const auto i = static_cast<size_t>(stream);
    QuadVertexArray<Batch::Vertex>(2, g.stream_vao[i], g.stream_vbo[i], g.quad_ibo);
  }
  const auto world = static_cast<size_t>(Stream::World);
  QuadVertexArray<Batch::WorldVertex>(4, g.stream_vao[world], g.stream_vbo[world], g.quad_ibo);

  glGenVertexArrays(1, &g.mesh_vao);
  glGenBuffers(1, &g.mesh_vbo);
  glGenBuffers(1, &g.mesh_ibo);
  glBindVertexArray(g.mesh_vao);
  glBindBuffer(GL_ARRAY_BUFFER, g.mesh_vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.mesh_ibo);
  // Position, texture coordinates, normal.
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                        reinterpret_cast<void*>(3 * sizeof(float)));
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, 8 * sizeof(float),
                        reinterpret_cast<void*>(5 * sizeof(float)));

  glBindVertexArray(0);

  const uint8_t white[4] = {255, 255, 255, 255};
  glGenTextures(1, &g.white);
  glBindTexture(GL_TEXTURE_2D, g.white);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const uint8_t black[4] = {0, 0, 0, 255};
  glGenTextures(1, &g.black);
  glBindTexture(GL_TEXTURE_2D, g.black);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glGenTextures(1, &g.atlas);
  glBindTexture(GL_TEXTURE_2D, g.atlas);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, TextEngine::kAtlasSize, TextEngine::kAtlasSize, 0, GL_RED,
               GL_UNSIGNED_BYTE, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

  glGenTextures(1, &g.color);
  glBindTexture(GL_TEXTURE_2D, g.color);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width_, height_);
  glGenRenderbuffers(1, &g.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, g.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width_, height_);
  glGenFramebuffers(1, &g.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, g.color, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, g.depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
    return Error("the offscreen frame is incomplete");
  if (GLenum error = glGetError(); error != GL_NO_ERROR)
    return Error("GL error " + GlErrorText(error) + " setting up");
  return {};
}

// For problems met in places that return no Status, such as TextureFor or a read-back. Without a
// sink they go to the log.
void GlesRenderer::Report(const std::string& message) {
  if (error_sink_) {
    error_sink_(message);
  } else {
    LogError(message);
  }
}

GlesRenderer::StreamGpu* GlesRenderer::Refresh(const Texture& texture) {
  auto& slot = streams_[texture.stream.get()];
  if (slot && (slot->stream.owner_before(texture.stream) || texture.stream.owner_before(slot->stream))) {
    slot->Release(chroma_);  // a new stream where a freed one was
    slot.reset();
  }
  if (!slot) {
    slot = std::make_unique<StreamGpu>();
    slot->stream = texture.stream;
  }
  StreamGpu& s = *slot;
  // Once a frame: every site that shows the stream shows the same frame, and a frame published
  // while this one is drawn waits for the next.
  if (s.refreshed == draw_serial_) return &s;
  s.refreshed = draw_serial_;
  const std::shared_ptr<const StreamFrame> frame = texture.stream->Latest();
  if (!frame) {
    s.sequence = 0;
    s.shown = false;
    return &s;
  }
  if (frame->sequence == s.sequence) return &s;
  s.sequence = frame->sequence;
  s.shown = false;
  const int planes = frame->plane_count();
  const bool fits = frame->width > 0 && frame->height > 0 && frame->width <= gpu_->max_texture &&
                    frame->height <= gpu_->max_texture;
  for (int p = 0; fits && p < planes; ++p) {
    const int bpp = frame->format == StreamFormat::Rgba8 ? 4 : frame->format == StreamFormat::Rgb8 ? 3 : 1;
    if (frame->strides[p] < frame->plane_width(p) * bpp ||
        frame->planes[p].size() < static_cast<size_t>(frame->strides[p]) * (frame->plane_height(p) - 1) +
                                      frame->plane_width(p) * bpp) {
      Report("Live picture " + texture.name + " has a frame whose planes do not hold its size; drawn black");
      return &s;
    }
  }
  if (!fits) {
    if (!s.too_large) {
      Report("Live picture " + texture.name + " has a frame of " + std::to_string(frame->width) + " x " +
             std::to_string(frame->height) + ", which this GPU does not draw; drawn black");
    }
    s.too_large = true;
    return &s;
  }
  s.too_large = false;
  const bool reallocate =
      s.planes != planes || s.width != frame->width || s.height != frame->height || s.format != frame->format;
  if (reallocate) {
    s.Release(chroma_);
    s.planes = planes;
    s.width = frame->width;
    s.height = frame->height;
    s.format = frame->format;
    glGenTextures(planes, s.ids.data());
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int p = 0; p < planes; ++p) {
    GLenum internal = GL_R8, layout = GL_RED;
    int bpp = 1;
    if (frame->format == StreamFormat::Rgb8) internal = GL_RGB8, layout = GL_RGB, bpp = 3;
    if (frame->format == StreamFormat::Rgba8) internal = GL_RGBA8, layout = GL_RGBA, bpp = 4;
    const int w = frame->plane_width(p), h = frame->plane_height(p);
    glBindTexture(GL_TEXTURE_2D, s.ids[p]);
    if (reallocate) {
      glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, layout, GL_UNSIGNED_BYTE,
                   nullptr);
      // The chroma planes are sampled as the CPU conversion reads them, one texel per two pixels.
      const GLint filter = p == 0 ? GL_LINEAR : GL_NEAREST;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
      const GLint wrap = texture.wrap == Texture::Wrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
    const uint8_t* data = frame->planes[p].data();
    if (frame->strides[p] % bpp == 0) {
      glPixelStorei(GL_UNPACK_ROW_LENGTH, frame->strides[p] / bpp);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, layout, GL_UNSIGNED_BYTE, data);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    } else {
      // Rows that are no whole number of pixels apart go up one by one.
      for (int row = 0; row < h; ++row) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, w, 1, layout, GL_UNSIGNED_BYTE,
                        data + static_cast<size_t>(row) * frame->strides[p]);
      }
    }
  }
  if (planes == 3) {
    // A luma coordinate onto the chroma planes: texel x / 2 for pixel x, whatever the width's parity.
    chroma_[s.ids[0]] = {s.ids[1], s.ids[2],
                         static_cast<float>(frame->width) / static_cast<float>(2 * frame->plane_width(1)),
                         static_cast<float>(frame->height) / static_cast<float>(2 * frame->plane_height(1))};
  }
  s.shown = true;
  ++stats_.uploads;
  return &s;
}

GlesRenderer::Sample GlesRenderer::SampleOf(unsigned texture) const {
  return !chroma_.empty() && chroma_.count(texture) ? Sample::Yuv : Sample::Colour;
}

void GlesRenderer::BindChroma(unsigned luma, int chroma) const {
  const auto it = chroma_.find(luma);
  if (it == chroma_.end()) return;
  glUniform2f(chroma, it->second.sx, it->second.sy);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, it->second.u);
  glActiveTexture(GL_TEXTURE2);
  glBindTexture(GL_TEXTURE_2D, it->second.v);
  glActiveTexture(GL_TEXTURE0);
}

unsigned GlesRenderer::TextureFor(const TexturePtr& texture, int* frame_width, int* frame_height,
                                  bool* opaque) {
  bool dummy;
  bool& full = opaque ? *opaque : dummy;
  full = true;  // black, white and the pictures of RGB frames
  if (texture && texture->stream) {
    const StreamGpu* s = Refresh(*texture);
    if (frame_width) *frame_width = s->shown ? s->width : 0;
    if (frame_height) *frame_height = s->shown ? s->height : 0;
    if (s->shown && s->format == StreamFormat::Rgba8) full = false;
    return s->shown ? s->ids[0] : gpu_->black;
  }
  if (frame_width) *frame_width = texture ? texture->width : 0;
  if (frame_height) *frame_height = texture ? texture->height : 0;
  if (!texture || texture->width <= 0 || texture->height <= 0) return gpu_->white;
  if (texture->width == 1 && texture->height == 1) return 0;  // its colour's alpha is the caller's
  const size_t bytes = static_cast<size_t>(texture->width) * texture->height * BytesPerPixel(texture->format);
  if (texture->rgba.size() < bytes) return gpu_->white;
  CachedTexture& cached = textures_[texture.get()];
  if (cached.id != 0 && !cached.source.owner_before(texture) && !texture.owner_before(cached.source) &&
      !cached.source.expired()) {
    full = cached.opaque;
    return cached.id;
  }
  if (texture->width > gpu_->max_texture || texture->height > gpu_->max_texture) {
    Report("Picture " + texture->name + " is larger than this GPU draws; drawn white");
    cached.opaque = true;
    cached.source = texture;
    if (cached.id == 0) glGenTextures(1, &cached.id);
    glBindTexture(GL_TEXTURE_2D, cached.id);
    const uint8_t white[4] = {255, 255, 255, 255};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    return cached.id;
  }
  if (cached.id == 0) glGenTextures(1, &cached.id);
  cached.source = texture;
  const bool rgb = texture->format == PixelFormat::Rgb8;
  cached.opaque = rgb;
  if (!rgb) {
    const uint8_t* p = texture->rgba.data();
    const size_t pixels = bytes / 4;
    size_t i = 0;
    while (i < pixels && p[i * 4 + 3] == 255) ++i;
    cached.opaque = i == pixels;
  }
  full = cached.opaque;
  glBindTexture(GL_TEXTURE_2D, cached.id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, rgb ? GL_RGB8 : GL_RGBA8, texture->width, texture->height, 0,
               rgb ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, texture->rgba.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const GLint wrap = texture->wrap == Texture::Wrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  ++stats_.uploads;
  return cached.id;
}

void GlesRenderer::CollectTextures() {
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (it->second.source.expired()) {
      glDeleteTextures(1, &it->second.id);
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (!it->second || it->second->stream.expired()) {
      if (it->second) it->second->Release(chroma_);
      it = streams_.erase(it);
    } else {
      ++it;
    }
  }
}

void GlesRenderer::EnsureQuadIndices(size_t quads) {
  Gpu& g = *gpu_;
  if (quads <= g.quad_indices) return;
  const size_t capacity = std::max<size_t>({quads, g.quad_indices * 2, 1024});
  std::vector<uint32_t> indices(capacity * 6);
  for (size_t q = 0; q < capacity; ++q) {
    const auto base = static_cast<uint32_t>(q * 4);
    const uint32_t corners[6] = {base, base + 1, base + 2, base, base + 2, base + 3};
    std::memcpy(&indices[q * 6], corners, sizeof corners);
  }
  // Every quad stream's vertex array holds this buffer as its elements; one of them is bound.
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.quad_ibo);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  g.quad_indices = capacity;
}

void GlesRenderer::Flush(Batch& b, Stream stream, bool blend) {
  stats_.widgets += b.widgets;
  if (b.runs.empty()) {
    b.Clear();
    return;
  }
  Gpu& g = *gpu_;
  if (text_->atlas_dirty() || g.atlas_generation != text_->generation()) {
    glBindTexture(GL_TEXTURE_2D, g.atlas);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, TextEngine::kAtlasSize, TextEngine::kAtlasSize, GL_RED,
                    GL_UNSIGNED_BYTE, text_->atlas().data());
    text_->ClearDirty();
    g.atlas_generation = text_->generation();
    ++stats_.uploads;
  }
  const bool world = !b.world_vertices.empty();
  const auto slot = static_cast<size_t>(stream);
  glActiveTexture(GL_TEXTURE0);
  glUseProgram(world ? g.world_program : g.quad_program);
  glBindVertexArray(g.stream_vao[slot]);
  EnsureQuadIndices(b.quads());
  // Sent again only when it differs from what the buffer holds: a still screen sends nothing. A
  // changed stream replaces the buffer's store whole (a driver still reading the last frame's keeps
  // that one), so nothing waits for the GPU.
  const auto* data = world ? reinterpret_cast<const uint8_t*>(b.world_vertices.data())
                           : reinterpret_cast<const uint8_t*>(b.vertices.data());
  const size_t bytes = world ? b.world_vertices.size() * sizeof(Batch::WorldVertex)
                             : b.vertices.size() * sizeof(Batch::Vertex);
  std::vector<uint8_t>& sent = g.sent[slot];
  if (sent.size() != bytes || std::memcmp(sent.data(), data, bytes) != 0) {
    glBindBuffer(GL_ARRAY_BUFFER, g.stream_vbo[slot]);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_DYNAMIC_DRAW);
    sent.assign(data, data + bytes);
  }
  if (world) {
    // Hidden where a mesh is nearer; over one another in the order batched (the farthest first).
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  const Sampling& sampling = world ? g.world_sampling : g.quad_sampling;
  if (blend) {
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
  // State is set only where it changes from one run to the next.
  int mode = -1;
  GLuint bound = 0;
  bool scissor = false;
  ScreenRect scissor_box{};
  glDisable(GL_SCISSOR_TEST);
  for (const Batch::Run& run : b.runs) {
    if (run.count == 0) continue;
    if (run.clipped) {
      if (!scissor) glEnable(GL_SCISSOR_TEST);
      if (!scissor || std::memcmp(&scissor_box, &run.clip, sizeof scissor_box) != 0) {
        // GL counts rows from the bottom.
        const int x0 = static_cast<int>(std::floor(run.clip.x));
        const int y1 = static_cast<int>(std::ceil(run.clip.y + run.clip.height));
        const int x1 = static_cast<int>(std::ceil(run.clip.x + run.clip.width));
        const int y0 = static_cast<int>(std::floor(run.clip.y));
        glScissor(x0, height_ - y1, std::max(0, x1 - x0), std::max(0, y1 - y0));
        scissor_box = run.clip;
      }
      scissor = true;
    } else if (scissor) {
      glDisable(GL_SCISSOR_TEST);
      scissor = false;
    }
    if (mode != static_cast<int>(run.mode)) {
      mode = static_cast<int>(run.mode);
      glUniform1i(sampling.mode, mode);
    }
    if (run.mode == Sample::Yuv) BindChroma(run.texture, sampling.chroma);
    if (bound != run.texture) {
      glBindTexture(GL_TEXTURE_2D, run.texture);
      bound = run.texture;
    }
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(run.count), GL_UNSIGNED_INT,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(run.first) * sizeof(uint32_t)));
    ++stats_.draw_calls;
  }
  glDisable(GL_SCISSOR_TEST);
  if (world) {
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
  }
  glBindVertexArray(0);
  b.Clear();
}

void GlesRenderer::Backdrop() {
  if (!camera_) return;
  // Cover: the camera picture fills the screen, its overhang cut off evenly on both sides; a live
  // camera's by its newest frame's own size.
  int frame_w = 0, frame_h = 0;
  GLuint texture = TextureFor(camera_, &frame_w, &frame_h);
  if (frame_w <= 0 || frame_h <= 0) return;
  const CoverCrop crop = CoverCropOf(frame_w, frame_h, width_, height_);
  const float u0 = crop.u0, u1 = crop.u1, v0 = crop.v0, v1 = crop.v1;
  Color tint;
  if (texture == 0) {
    const uint8_t* p = camera_->rgba.data();
    tint = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1};
    texture = gpu_->white;
  }
  batch_->Quad(texture, SampleOf(texture), nullptr, 0, 0, static_cast<float>(width_),
               static_cast<float>(height_), u0, v0, u1, v1, tint);
  // The picture is opaque, whatever its alpha says: nothing is behind it.
  Flush(*batch_, Stream::Backdrop, false);
}

void GlesRenderer::DrawMeshes(const Scene& scene) {
  Gpu& g = *gpu_;
  const Mat4 projection = CameraProjection(static_cast<float>(width_) / static_cast<float>(height_));
  bool started = false;
  std::vector<float> vertices;
  std::vector<Vec3> computed_normals;
  for (const auto& holder_object : scene.objects()) {
    const Object& object = *holder_object;
    const auto* holder = object.Get<MeshHolder>();
    const auto* renderer = object.Get<Renderer>();
    if (!holder || !renderer || !renderer->enabled() || !object.active_in_hierarchy()) continue;
    const Mesh& mesh = holder->mesh;
    if (mesh.vertices.empty() || mesh.triangles.empty()) continue;
    const Mat4 model = WorldMatrix(object);
    const Mat4 mvp = projection * model;
    // Normals go through the inverse transpose, so a scaled or mirrored object stays lit right.
    float normal_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (Mat4 inverse; model.InverseAffine(inverse)) {
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) normal_matrix[c * 3 + r] = inverse.m[r * 4 + c];
      }
    }
    const std::vector<Vec3>* normals = &mesh.normals;
    if (mesh.normals.size() != mesh.vertices.size()) {
      SmoothNormals(mesh, computed_normals);
      normals = &computed_normals;
    }
    vertices.clear();
    vertices.reserve(mesh.vertices.size() * 8);
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
      const Vec3& v = mesh.vertices[i];
      const Vec2 uv = i < mesh.uv.size() ? mesh.uv[i] : Vec2{};
      const Vec3& n = (*normals)[i];
      vertices.insert(vertices.end(), {v.x, v.y, v.z, uv.x, uv.y, n.x, n.y, n.z});
    }
    std::vector<uint32_t> indices;
    indices.reserve(mesh.triangles.size());
    for (int32_t index : mesh.triangles) {
      if (index < 0 || static_cast<size_t>(index) >= mesh.vertices.size())
        continue;  // a broken mesh draws what it can
      indices.push_back(static_cast<uint32_t>(index));
    }
    if (!started) {
      started = true;
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(GL_LESS);
      glClear(GL_DEPTH_BUFFER_BIT);
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glUseProgram(g.mesh_program);
      glActiveTexture(GL_TEXTURE0);
      glBindVertexArray(g.mesh_vao);
    }
    const TexturePtr picture = renderer->material ? renderer->material->mainTexture() : nullptr;
    GLuint texture = TextureFor(picture);
    float tint[4] = {1, 1, 1, 1};
    if (texture == 0) {
      for (int c = 0; c < 3; ++c) tint[c] = picture->rgba[c] / 255.0f;
      if (picture->format == PixelFormat::Rgba8) tint[3] = picture->rgba[3] / 255.0f;
      texture = g.white;
    }
    const Sample mode = SampleOf(texture);
    glUniform1i(g.mesh_sampling.mode, static_cast<int>(mode));
    if (mode == Sample::Yuv) BindChroma(texture, g.mesh_sampling.chroma);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniformMatrix4fv(g.u_mvp, 1, GL_FALSE, mvp.m);
    glUniformMatrix4fv(g.u_model, 1, GL_FALSE, model.m);
    glUniformMatrix3fv(g.u_normal_matrix, 1, GL_FALSE, normal_matrix);
    glUniform4fv(g.u_tint, 1, tint);
    glBindBuffer(GL_ARRAY_BUFFER, g.mesh_vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)), vertices.data(),
                 GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.mesh_ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                 indices.data(), GL_STREAM_DRAW);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indices.size()), GL_UNSIGNED_INT, nullptr);
    ++stats_.draw_calls;
    ++stats_.meshes;
  }
  if (started) {
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(0);
  }
}

void GlesRenderer::BatchWorldCanvases(const Scene& scene) {
  struct Placed {
    const Canvas* canvas;
    Mat4 model;
  };
  std::vector<Placed> canvases;
  for (const auto& object : scene.objects()) {
    const auto* canvas = object->Get<Canvas>();
    if (!canvas || !canvas->enabled() || !object->active_in_hierarchy()) continue;
    if (canvas->rect.width <= 0 || canvas->rect.height <= 0) continue;
    canvases.push_back({canvas, WorldMatrix(*object)});
  }
  if (canvases.empty()) return;
  // Painted from the farthest: canvases do not write depth, so nearer ones must come later.
  std::stable_sort(canvases.begin(), canvases.end(),
                   [](const Placed& a, const Placed& b) { return a.model.m[14] > b.model.m[14]; });
  const Mat4 projection = CameraProjection(static_cast<float>(width_) / static_cast<float>(height_));
  Batch& b = *world_;
  for (const Placed& placed : canvases) {
    const Rect& area = placed.canvas->rect;
    const Mat4 mvp = projection * placed.model;
    const float density = SurfaceDensity(mvp, area, width_, height_);
    const int surface_w = std::max(1, static_cast<int>(std::lround(area.width * density)));
    const int surface_h = std::max(1, static_cast<int>(std::lround(area.height * density)));
    const WidgetSurface surface = WidgetSurface::OfCanvas(*placed.canvas, surface_w, surface_h);
    // The canvas's rectangle lies centred on its object, one reference pixel to a unit of the
    // object's space, y up.
    const Batch::Projector projector{mvp, area.width / static_cast<float>(surface_w),
                                     -area.height / static_cast<float>(surface_h), -area.width / 2,
                                     area.height / 2};
    b.projector = &projector;
    const float scale = surface.scale();
    WalkWidgets(scene, surface, {.transparent = false},
                [&](const WalkedWidget& w) { DrawWidget(w, scale, b); });
    b.projector = nullptr;
  }
}

void GlesRenderer::BatchScreen(const Scene& scene) {
  const WidgetSurface screen = WidgetSurface::Screen(width_, height_);
  const float scale = screen.scale();
  Batch& b = *screen_;
  b.cover_width = static_cast<float>(width_);
  b.cover_height = static_cast<float>(height_);
  WalkWidgets(scene, screen, {.transparent = false}, [&](const WalkedWidget& w) { DrawWidget(w, scale, b); });
  // Entries for widgets that have not been drawn for a while (gone, or hidden) are let go.
  constexpr uint64_t kKeepFrames = 256;
  if (draw_serial_ % kKeepFrames == 0) {
    std::erase_if(text_cache_,
                  [&](const auto& entry) { return entry.second.drawn + kKeepFrames < draw_serial_; });
  }
}

void GlesRenderer::DrawWidget(const WalkedWidget& walked, float scale, Batch& b) {
  const Widget& widget = *walked.widget;
  const ScreenRect& r = walked.rect;
  if (r.width <= 0 || r.height <= 0) return;
  const ScreenRect* clip = walked.clipped ? &walked.clip : nullptr;
  ++b.widgets;
  if (!batching_) b.split = true;

  constexpr float kSolid = TextEngine::kSolidUV;
  auto solid = [&](const ScreenRect& box, Color c) {
    c.a *= walked.alpha;
    if (c.a <= 0) return;
    b.Quad(gpu_->atlas, Sample::Coverage, clip, box.x, box.y, box.x + box.width, box.y + box.height, kSolid,
           kSolid, kSolid, kSolid, c, Batch::Fill::Solid);
  };
  auto text = [&](const std::string& s, float font_size, TextAlign align, Color c, const ScreenRect& box,
                  float* end_x = nullptr) {
    c.a *= walked.alpha;
    const float pixel_size = font_size * scale;
    CachedText& cached = text_cache_[&widget];
    if (cached.atlas_generation != text_->generation() || cached.pixel_size != pixel_size ||
        cached.box_width != box.width || cached.box_height != box.height || cached.align != align ||
        cached.text != s || cached.drawn == 0) {
      const TextLayout& layout = text_->Layout(s, pixel_size, box.width, box.height, align);
      cached.text = s;
      cached.pixel_size = pixel_size;
      cached.box_width = box.width;
      cached.box_height = box.height;
      cached.align = align;
      cached.atlas_generation = text_->generation();
      cached.glyphs = layout.glyphs;
      cached.end = layout.line_left.empty() ? 0 : layout.line_left.back() + layout.line_width.back();
    }
    cached.drawn = draw_serial_;
    if (end_x) *end_x = box.x + cached.end;
    if (c.a <= 0) return;
    for (const PlacedGlyph& g : cached.glyphs) {
      b.Quad(gpu_->atlas, Sample::Coverage, clip, box.x + g.x0, box.y + g.y0, box.x + g.x1, box.y + g.y1,
             g.u0, g.v0, g.u1, g.v1, c);
    }
  };

  if (const auto* image = dynamic_cast<const Image*>(&widget)) {
    const float fill = std::clamp(image->fill_amount, 0.0f, 1.0f);
    if (fill <= 0) return;
    Color c = image->color;
    c.a *= walked.alpha;
    if (c.a <= 0) return;
    const auto* surface = dynamic_cast<const SurfaceImage*>(image);
    const TexturePtr& picture = surface ? surface->shown() : image->picture();
    bool opaque = false;
    const GLuint texture = TextureFor(picture, nullptr, nullptr, &opaque);
    // Filled from the left: the fill amount is the share of the width shown.
    if (texture == 0 || texture == gpu_->white) {
      // One colour: drawn from the atlas's white block, in the same run as the texts around it.
      if (texture == 0) {
        const uint8_t* p = picture->rgba.data();
        c.r *= p[0] / 255.0f, c.g *= p[1] / 255.0f, c.b *= p[2] / 255.0f;
        if (picture->format == PixelFormat::Rgba8) c.a *= p[3] / 255.0f;
      }
      b.Quad(gpu_->atlas, Sample::Coverage, clip, r.x, r.y, r.x + r.width * fill, r.y + r.height, kSolid,
             kSolid, kSolid, kSolid, c, Batch::Fill::Solid);
    } else {
      b.Quad(texture, SampleOf(texture), clip, r.x, r.y, r.x + r.width * fill, r.y + r.height, 0, 0, fill, 1,
             c, opaque ? Batch::Fill::Opaque : Batch::Fill::Translucent);
    }
  } else if (const auto* label = dynamic_cast<const Text*>(&widget)) {
    if (!label->text().empty()) text(label->text(), label->fontSize, label->alignment, label->color, r);
  } else if (const auto* button = dynamic_cast<const Button*>(&widget)) {
    solid(r, button->color);
  } else if (const auto* field = dynamic_cast<const InputField*>(&widget)) {
    solid(r, field->color);
    const float pad = 24 * scale;
    const ScreenRect inside{r.x + pad, r.y, std::max(1.0f, r.width - 2 * pad), r.height};
    float end_x = inside.x;
    text(field->text(), field->fontSize, TextAlign::Left, field->textColor, inside, &end_x);
    if (field->focused) {
      const float caret_h = field->fontSize * scale * 1.1f;
      solid({end_x + 2 * scale, r.y + (r.height - caret_h) / 2, std::max(1.0f, 3 * scale), caret_h},
            field->textColor);
    }
  }
}

Status GlesRenderer::Draw(const Scene* scene) {
  stats_ = {};
  ++draw_serial_;
  while (glGetError() != GL_NO_ERROR) {
  }
  // The widgets are batched before anything is drawn: a screen widget that hides the whole screen
  // (an opaque backdrop of its own) leaves the camera picture and the 3D scene beneath it undrawn,
  // and one of a single colour is the frame's clear colour instead of a quad.
  if (scene) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      const uint64_t generation = text_->generation();
      world_->Clear();
      screen_->Clear();
      BatchWorldCanvases(*scene);
      BatchScreen(*scene);
      // Batched again if the atlas had to be emptied meanwhile: the quads batched before it point at
      // glyphs that are gone.
      if (text_->generation() == generation) break;
    }
  } else {
    screen_->Clear();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, gpu_->fbo);
  glViewport(0, 0, width_, height_);
  glDisable(GL_SCISSOR_TEST);
  const std::array<uint8_t, 4>& clear = screen_->clear;
  glClearColor(clear[0] / 255.0f, clear[1] / 255.0f, clear[2] / 255.0f, clear[3] / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!scene || !screen_->covered) {
    Backdrop();
    if (scene) {
      DrawMeshes(*scene);
      Flush(*world_, Stream::World);
    }
  }
  world_->Clear();
  if (scene) Flush(*screen_, Stream::Screen);
  CollectTextures();
  if (runtime_) drawn_frame_ = runtime_->frame();
  if (GLenum error = glGetError(); error != GL_NO_ERROR) {
    return Error("GL error " + GlErrorText(error) + " while drawing the frame; the frame is not drawn");
  }
  return {};
}

Status GlesRenderer::DrawNow() {
  Status status = Draw(runtime_ ? runtime_->scene() : nullptr);
  if (!status) Report(status.message());
  return status;
}

// Lets several read-backs within one runtime frame share a single drawing.
Status GlesRenderer::DrawIfStale() {
  // Without a runtime to follow, the frame is whatever was drawn last.
  if (!runtime_ || drawn_frame_ == runtime_->frame()) return {};
  return DrawNow();
}

Status GlesRenderer::DrawFullScreenQuad(const TexturePtr& texture) {
  stats_ = {};
  ++draw_serial_;
  glBindFramebuffer(GL_FRAMEBUFFER, gpu_->fbo);
  glViewport(0, 0, width_, height_);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  GLuint id = TextureFor(texture);
  if (id == 0) id = gpu_->white;
  batch_->Quad(id, SampleOf(id), nullptr, 0, 0, static_cast<float>(width_), static_cast<float>(height_), 0, 0,
               1, 1, Color{});
  Flush(*batch_, Stream::Backdrop);
  if (GLenum error = glGetError(); error != GL_NO_ERROR) return Error("GL error " + GlErrorText(error));
  return {};
}

void GlesRenderer::Present(int window_width, int window_height) {
  // Letterboxed: the whole frame, as large as the window allows, centred.
  const float scale =
      std::min(static_cast<float>(window_width) / width_, static_cast<float>(window_height) / height_);
  // A frame of 1080 x 1920 in a window of 1920 x 1080 gets the scale 0.5625, so it is 607 x 1080
  // and starts at x = 656. The cleared black shows on both sides.
  const int w = static_cast<int>(width_ * scale), h = static_cast<int>(height_ * scale);
  const int x = (window_width - w) / 2, y = (window_height - h) / 2;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glViewport(0, 0, window_width, window_height);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu_->fbo);
  glBlitFramebuffer(0, 0, width_, height_, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  // Binds both the read and the draw target back to the offscreen frame. Showing the window is
  // left to the caller, who still has to swap its buffers.
  glBindFramebuffer(GL_FRAMEBUFFER, gpu_->fbo);
}

void GlesRenderer::ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) {
  (void)DrawIfStale();
  read_back_->Read(gpu_->fbo, x, y, w, h, into, dest_x, dest_y);
}

}  // namespace kv::gles
