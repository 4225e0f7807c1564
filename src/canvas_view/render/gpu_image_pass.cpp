// The GPU image pass on OpenGL 3.3 core. ImGui's GL3 renderer calls the
// pass's draw callback in the middle of its own frame, with its program,
// vertex array, blending and a full-framebuffer viewport set; the callback
// sets everything it draws with and the reset command added after it hands
// the state back to ImGui.
//
// GL 3.3 has no draw with a base instance, so every run points the instance
// attributes at its first record (start × 32 bytes) before its draw.
#include "canvas_view/render/gpu_image_pass.h"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace render {

namespace {

constexpr char const* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 unit_pos;
layout(location = 1) in vec2 min_ndc;
layout(location = 2) in vec2 max_ndc;
layout(location = 3) in vec2 min_uv;
layout(location = 4) in vec2 max_uv;
out vec2 uv;
void main() {
    gl_Position = vec4(min_ndc + (max_ndc - min_ndc) * unit_pos, 0.0, 1.0);
    uv = min_uv + (max_uv - min_uv) * unit_pos;
}
)";

// No colour is changed here: the texture's straight RGBA goes to blending.
constexpr char const* FRAGMENT_SHADER = R"(#version 330 core
in vec2 uv;
uniform sampler2D image_tex;
layout(location = 0) out vec4 colour;
void main() {
    colour = texture(image_tex, uv);
}
)";

// Two triangles over the unit square.
constexpr float UNIT_QUAD[12] = { 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1 };

constexpr GLuint INSTANCE_LOCATIONS[4] = { 1, 2, 3, 4 };

bool has_object_labels() { return epoxy_gl_version() >= 43 || epoxy_has_gl_extension("GL_KHR_debug"); }

std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(std::size_t(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, GLsizei(log.size()), nullptr, log.data());
    return log.c_str();
}

GLuint compile(GLenum kind, char const* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    fmt::print(stderr, "canvas image shader did not compile: {}\n", shader_log(shader));
    glDeleteShader(shader);
    return 0;
}

// A rectangle of framebuffer pixels, origin bottom-left as GL wants it.
struct PixelBox {
    GLint x { 0 };
    GLint y { 0 };
    GLsizei width { 0 };
    GLsizei height { 0 };
};

// Where screen points land in the framebuffer the draw data is rendered to.
struct Framebuffer {
    ImVec2 origin;  // screen point at the framebuffer's top-left pixel
    ImVec2 scale;   // pixels per point
    int width { 0 };
    int height { 0 };

    static Framebuffer current() {
        if (ImDrawData const* data = ImGui::GetDrawData()) {
            return { data->DisplayPos, data->FramebufferScale, int(data->DisplaySize.x * data->FramebufferScale.x),
                     int(data->DisplaySize.y * data->FramebufferScale.y) };
        }
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        return { ImVec2(0, 0), ImVec2(1, 1), viewport[2], viewport[3] };
    }

    // The rectangle's edges in pixels, y flipped to grow upwards.
    PixelBox box(ScreenRect rect) const {
        long const left = std::lround((rect.min_x - origin.x) * scale.x);
        long const right = std::lround((rect.max_x - origin.x) * scale.x);
        long const top = std::lround((rect.min_y - origin.y) * scale.y);
        long const bottom = std::lround((rect.max_y - origin.y) * scale.y);
        return { GLint(left), GLint(height - bottom), GLsizei(right - left), GLsizei(bottom - top) };
    }

    // As `box`, limited to the framebuffer: edges left of or above it move
    // to its edge, and an empty result has zero size.
    PixelBox scissor(ScreenRect rect) const {
        PixelBox const b = box(rect);
        GLint const x0 = std::clamp(b.x, 0, width);
        GLint const y0 = std::clamp(b.y, 0, height);
        GLint const x1 = std::clamp(b.x + b.width, x0, width);
        GLint const y1 = std::clamp(b.y + b.height, y0, height);
        return { x0, y0, x1 - x0, y1 - y0 };
    }
};

// The runs must cover the instances in order, each with a texture to bind;
// otherwise nothing of the pass is drawn, rather than some runs with the
// wrong texture or records past the buffer.
bool bindings_match_batches(CanvasImagePass const& pass) {
    uint32_t next = 0;
    for (ImageBatch const& batch : pass.batches) {
        if (!batch.texture || batch.texture->texture_id == 0) return false;
        if (batch.start != next || batch.end < batch.start) return false;
        next = batch.end;
    }
    return next == pass.instances.size();
}

ScreenRect intersection(ScreenRect a, ScreenRect b) {
    ScreenRect r { std::max(a.min_x, b.min_x), std::max(a.min_y, b.min_y), std::min(a.max_x, b.max_x),
                   std::min(a.max_y, b.max_y) };
    r.max_x = std::max(r.max_x, r.min_x);
    r.max_y = std::max(r.max_y, r.min_y);
    return r;
}

}  // namespace

// The GL objects that never change, made once with the context current.
struct GpuRenderState::Pipeline {
    GLuint program { 0 };
    GLuint vertex_array { 0 };
    GLuint quad_vertices { 0 };
    GLuint instance_buffer { 0 };  // refilled by every pass
    GLuint sampler { 0 };

    Pipeline() = default;
    Pipeline(Pipeline const&) = delete;
    Pipeline& operator=(Pipeline const&) = delete;
    ~Pipeline() {
        if (sampler) glDeleteSamplers(1, &sampler);
        if (instance_buffer) glDeleteBuffers(1, &instance_buffer);
        if (quad_vertices) glDeleteBuffers(1, &quad_vertices);
        if (vertex_array) glDeleteVertexArrays(1, &vertex_array);
        if (program) glDeleteProgram(program);
    }

    static std::unique_ptr<Pipeline> create() {
        bool const labels = has_object_labels();
        auto label = [labels](GLenum kind, GLuint name, char const* text) {
            if (labels) glObjectLabel(kind, name, -1, text);
        };
        auto made = std::make_unique<Pipeline>();

        GLuint const vertex = compile(GL_VERTEX_SHADER, VERTEX_SHADER);
        GLuint const fragment = compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER);
        if (!vertex || !fragment) {
            if (vertex) glDeleteShader(vertex);
            if (fragment) glDeleteShader(fragment);
            return nullptr;
        }
        label(GL_SHADER, vertex, "quorvel_canvas_image_shader");
        label(GL_SHADER, fragment, "quorvel_canvas_image_shader");
        made->program = glCreateProgram();
        glAttachShader(made->program, vertex);
        glAttachShader(made->program, fragment);
        glLinkProgram(made->program);
        // The program keeps what it needs of the shaders.
        glDetachShader(made->program, vertex);
        glDetachShader(made->program, fragment);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        GLint linked = GL_FALSE;
        glGetProgramiv(made->program, GL_LINK_STATUS, &linked);
        if (!linked) {
            fmt::print(stderr, "canvas image shader did not link\n");
            return nullptr;
        }
        label(GL_PROGRAM, made->program, "quorvel_canvas_image_pipeline");
        GLint last_program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &last_program);
        glUseProgram(made->program);
        glUniform1i(glGetUniformLocation(made->program, "image_tex"), 0);
        glUseProgram(GLuint(last_program));

        // Previews carry one level only. Linear filtering without mipmaps
        // samples them; a mipmap filter would find the texture incomplete
        // and read black.
        glGenSamplers(1, &made->sampler);
        glSamplerParameteri(made->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(made->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(made->sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(made->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(made->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameterf(made->sampler, GL_TEXTURE_MIN_LOD, 0.0f);
        glSamplerParameterf(made->sampler, GL_TEXTURE_MAX_LOD, 32.0f);
        label(GL_SAMPLER, made->sampler, "quorvel_canvas_image_sampler");

        GLint last_vertex_array = 0, last_array_buffer = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &last_vertex_array);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &last_array_buffer);
        glGenVertexArrays(1, &made->vertex_array);
        glBindVertexArray(made->vertex_array);
        label(GL_VERTEX_ARRAY, made->vertex_array, "quorvel_canvas_image_vertex_array");

        glGenBuffers(1, &made->quad_vertices);
        glBindBuffer(GL_ARRAY_BUFFER, made->quad_vertices);
        glBufferData(GL_ARRAY_BUFFER, sizeof(UNIT_QUAD), UNIT_QUAD, GL_STATIC_DRAW);
        label(GL_BUFFER, made->quad_vertices, "quorvel_canvas_image_vertices");
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        glVertexAttribDivisor(0, 0);

        glGenBuffers(1, &made->instance_buffer);
        glBindBuffer(GL_ARRAY_BUFFER, made->instance_buffer);
        label(GL_BUFFER, made->instance_buffer, "quorvel_canvas_image_instances");
        for (GLuint location : INSTANCE_LOCATIONS) {
            glEnableVertexAttribArray(location);
            glVertexAttribDivisor(location, 1);
        }

        glBindVertexArray(GLuint(last_vertex_array));
        glBindBuffer(GL_ARRAY_BUFFER, GLuint(last_array_buffer));
        return made;
    }
};

// The draw callback and the bookkeeping of passes, with access to the state.
struct PassDrawing {
    static void draw(ImDrawList const*, ImDrawCmd const* command) {
        auto const& pass = *static_cast<CanvasImagePass const*>(command->UserCallbackData);
        GpuRenderState& state = *pass.state;
        if (!state.pipeline_ && !state.pipeline_failed_) {
            state.pipeline_ = GpuRenderState::Pipeline::create();
            state.pipeline_failed_ = !state.pipeline_;
        }
        if (!state.pipeline_ || pass.instances.empty() || !bindings_match_batches(pass)) return;
        GpuRenderState::Pipeline const& pipeline = *state.pipeline_;

        Framebuffer const target = Framebuffer::current();
        ScreenRect viewport_rect = pass.canvas_rect;
        viewport_rect.max_x = std::max(viewport_rect.max_x, viewport_rect.min_x + 1.0f);
        viewport_rect.max_y = std::max(viewport_rect.max_y, viewport_rect.min_y + 1.0f);
        PixelBox const viewport = target.box(viewport_rect);
        PixelBox const scissor = target.scissor(pass.clip_rect);
        if (scissor.width == 0 || scissor.height == 0) return;
        glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
        glEnable(GL_SCISSOR_TEST);
        glScissor(scissor.x, scissor.y, scissor.width, scissor.height);

        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

        glUseProgram(pipeline.program);
        glBindVertexArray(pipeline.vertex_array);
        glBindBuffer(GL_ARRAY_BUFFER, pipeline.instance_buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(pass.instances.size() * sizeof(ImageInstance)),
                     pass.instances.data(), GL_STREAM_DRAW);
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, pipeline.sampler);

        for (ImageBatch const& batch : pass.batches) {
            if (batch.end == batch.start) continue;
            glBindTexture(GL_TEXTURE_2D, GLuint(batch.texture->texture_id));
            std::size_t const first = std::size_t(batch.start) * sizeof(ImageInstance);
            for (std::size_t i = 0; i < 4; ++i) {
                glVertexAttribPointer(INSTANCE_LOCATIONS[i], 2, GL_FLOAT, GL_FALSE, sizeof(ImageInstance),
                                      reinterpret_cast<void const*>(first + i * 2 * sizeof(float)));
            }
            glDrawArraysInstanced(GL_TRIANGLES, 0, 6, GLsizei(batch.end - batch.start));
            ++state.draw_calls_;
        }

        glBindSampler(0, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    static void keep(GpuRenderState& state, std::unique_ptr<CanvasImagePass> pass) {
        state.passes_.push_back(std::move(pass));
    }
};

GpuRenderState::GpuRenderState() = default;
GpuRenderState::~GpuRenderState() = default;

void GpuRenderState::release_rendered_passes() {
    if (!ImGui::GetCurrentContext()) {
        passes_.clear();
        return;
    }
    int const frame = ImGui::GetFrameCount();
    std::erase_if(passes_, [frame](auto const& pass) { return pass->frame < frame; });
}

bool add_gpu_image_pass(GpuRenderState& state, ImDrawList& draw_list, ScreenRect canvas_rect,
                        std::vector<ImageInstance> instances, std::vector<ImageBatch> batches) {
    state.release_rendered_passes();
    if (instances.empty()) return false;
    ImVec2 const clip_min = draw_list.GetClipRectMin();
    ImVec2 const clip_max = draw_list.GetClipRectMax();
    auto pass = std::make_unique<CanvasImagePass>();
    pass->instances = std::move(instances);
    pass->batches = std::move(batches);
    pass->canvas_rect = canvas_rect;
    pass->clip_rect = intersection(canvas_rect, ScreenRect { clip_min.x, clip_min.y, clip_max.x, clip_max.y });
    pass->state = &state;
    pass->frame = ImGui::GetFrameCount();
    draw_list.AddCallback(&PassDrawing::draw, pass.get());
    draw_list.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    PassDrawing::keep(state, std::move(pass));
    return true;
}

}  // namespace render
