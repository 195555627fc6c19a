/*
 * Draws a prepared scene with OpenGL 3.3 core and owns the GPU objects made for it. A scene passes
 * through stage(), which builds batches where they are needed, upload(), which sends it to GL
 * piece by piece, and install(), which frees the old scene and takes over the new one. setScene()
 * runs these in one call; stageScene(), uploadStaged() and switchToStaged() spread them over
 * several frames. render() places the frames, then draws background, opaque batches and
 * transparent chunks in that order, and resolves multisampling into the caller's framebuffer. The
 * GL work needs the context that was current in initialize() to be current again.
 */
#include "render/Renderer.h"

#include "render/detail/Batcher.h"
#include "render/detail/Parallel.h"
#include "render/detail/SceneMath.h"
#include "render/detail/Shaders.h"
#include "render/detail/TriangleCull.h"
#include "vrml/Traverse.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVersionFunctionsFactory>
#include <QThreadPool>
#include <QVector2D>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vistaro::render {

using geometry::Primitive;

QSurfaceFormat preferredSurfaceFormat()
{
    QSurfaceFormat f;
    f.setRenderableType(QSurfaceFormat::OpenGL);
    f.setVersion(3, 3);
    f.setProfile(QSurfaceFormat::CoreProfile);
    // Not forward-compatible: Mesa refuses line widths above 1 in such a context (X3D
    // LineProperties), while its core profile draws them.
    f.setOption(QSurfaceFormat::DeprecatedFunctions);
    f.setDepthBufferSize(24);
    f.setStencilBufferSize(8);
    // Multisampling takes place in the renderer's own target (ensureMultisample), which render()
    // resolves into the bound framebuffer. A surface with samples of its own would need the same
    // sample count for that blit to be legal.
    f.setSamples(0);
    return f;
}

namespace {

// Size of the arrays in setLights(). Scene lights stop at kMaxLightsPerDraw there, so the
// headlight finds a free slot even when the set is full.
constexpr int kShaderLights = kMaxLightsPerDraw + 1; // + headlight
// Triangles of at most about this many pixels across are lit at their vertices.
constexpr float kVertexLitPixels = 4.0f;
// drawBackground() cuts longer sky and ground colour lists to this length before it sends them as
// uniform arrays.
constexpr int kMaxBackgroundColors = 16;
// Batches of at least this many triangles are culled on our threads on a software renderer,
// in views where their visible parts hold at least this many triangles a pixel they cover:
// below it a frame spends more on the culling than it saves (orbit bench, --whole).
constexpr std::size_t kDenseTriangles = 2 * kChunkPrimitives;
// Example: a mesh covering a full 1920 x 1080 view covers 2 073 600 pixels, so it is culled from
// 259 200 visible triangles up.
constexpr double kDenseTrianglesPerPixel = 0.125;
// Looking for hidden triangles costs about what GL's rasterising of them does: it pays where
// many are stacked on each pixel, not where GL's work is mostly shading (orbit bench).
constexpr double kHiddenTrianglesPerPixel = 1.0;

// Mesa's llvmpipe and softpipe, Google's SwiftShader, Microsoft's WARP: the vertex stage and
// triangle setup run on the thread that draws.
bool isSoftwareRenderer(const char *renderer)
{
    // glGetString may return null. The renderer then counts as hardware: no culling on our
    // threads, no pinned buffers and no change to malloc.
    if (!renderer) return false;
    const std::string_view name(renderer);
    // Searched for as substrings, because a GL_RENDERER string usually carries more than the bare
    // name, such as library versions or the vector width.
    for (std::string_view software : {"llvmpipe", "softpipe", "SwiftShader", "swrast", "Software Rasterizer",
                                      "Microsoft Basic Render"})
        if (name.find(software) != std::string_view::npos) return true;
    return false;
}

// Bits of the depth buffer of the framebuffer bound for drawing; 0 where it has none.
int depthBits(QOpenGLFunctions_3_3_Core *gl, GLuint framebuffer)
{
    // GL names the depth buffer differently for the default framebuffer (name 0) and for
    // framebuffer objects; using the wrong name is a GL error.
    const GLenum attachment = framebuffer ? GL_DEPTH_ATTACHMENT : GL_DEPTH;
    GLint type = GL_NONE, bits = 0;
    gl->glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // Asking for the size of an attachment that does not exist raises a GL error, so the type is
    // queried first.
    if (type == GL_NONE) return 0;
    gl->glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
    return bits;
}

// A software renderer allocates and frees megabytes of vertex and bin memory each frame.
// With glibc's default thresholds that memory goes back to the system and is mapped again
// on the next frame: about 3 000 page faults a frame on a 125 k-triangle mesh. Keep it.
void keepFrameMemory()
{
    // mallopt changes the whole process, so one call is enough however many renderers are
    // initialised.
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting either threshold by hand also stops glibc from moving them on its own. Blocks
        // below 32 MiB now come from the heap, and the heap's top is given back only once more
        // than 64 MiB of it are free.
        mallopt(M_MMAP_THRESHOLD, 32 << 20); // glibc's own ceiling for its moving threshold
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    });
}

// Uniform locations of one surface program. surfaceProgram() fills them by position, so a new
// member has to go to the same place in both lists. A uniform the program does not have gets -1,
// and setting a value there does nothing; that is why bindState() can set most values without
// asking which features are in the program.
struct SurfaceUniforms {
    int model, normalMatrix, viewProjection, textureMatrix, pointSize;
    int unlitEmissive, texComponents, texture, textureModulates;
    int diffuse, specular, emissive, ambientIntensity, shininess, transparency;
    int eye, lightCount, lightPosition, lightDirection, lightColor, lightTerms, lightAttenuation;
    int fogType, fogColor, fogRange;
    int separateBack, backDiffuse, backSpecular, backEmissive, backAmbientIntensity, backShininess, backTransparency;
    int viewport, linePattern, lineFactor;
    int stageCount, stageMode, stageMatrix, stage1, stage2, stage3;
};

// Filled by position in init(), like SurfaceUniforms: the order here and the order of the names
// there have to match.
struct BackgroundUniforms {
    int inverseProjection, inverseRotation, skyCount, skyColor, skyAngle, groundCount, groundColor, groundAngle;
    int hasFace, face;
};

// The GL side of one Batch, found at the same index as the batch in the scene. It repeats counts
// and stream flags, because the batch's own arrays are emptied after the upload while the vertex
// array may have to be described again later.
struct GpuBatch {
    GLuint vao = 0, vbo = 0, ibo = 0;
    // The vertex buffer holds the streams one after another: vertices, then texture
    // coordinates and colours when the batch has them.
    std::size_t vertexCount = 0, indexCount = 0;
    bool textured = false, colored = false;
    std::uint8_t texCoordSets = 1; // textured: interleaved per vertex, one per texture stage
    // A dense batch's triangles the last view could show (TriangleCull), in index buffer
    // `culledIbo` at the places they hold in `ibo`; drawn instead of all of them.
    bool dense = false;
    GLuint culledVao = 0, culledIbo = 0;
    // The rule that culledCounts, culledOffsets and the contents of `culledIbo` were made for.
    // Empty means they are out of date and cullDense() has to run again.
    std::optional<CullRule> culledFor;
    std::vector<GLsizei> culledCounts;
    std::vector<const void *> culledOffsets;
    // culledCapacity is the number of indices `culledIbo` has storage for. The two triangle counts
    // feed RenderStats and stay valid for frames that reuse the result.
    std::size_t culledCapacity = 0, culledTriangles = 0, hiddenTriangles = 0;
    // Per vertex: in a triangle the last culled view showed (all at first).
    std::vector<std::uint8_t> shownVertices;
    // The arrays a software renderer's buffers are made of (pinned), kept while GL uses them.
    std::shared_ptr<void> pinned;
};

// Returning tens of megabytes to the system takes milliseconds the next frame should have.
void freeElsewhere(std::shared_ptr<void> held)
{
    // reset() frees the memory inside the pool's task, given that this was the last reference. The
    // lambda is mutable because it changes the pointer it captured.
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

#ifndef GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD
// For GL headers that do not declare the buffer target of GL_AMD_pinned_memory.
#define GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD 0x9160
#endif

// Which of a batch's arrays its buffers use where they lie: bit 0 the vertices, bit 1 the indices.
enum PinnedStreams : unsigned { kPinVertices = 1, kPinIndices = 2 };

// Owner of the arrays that pinned buffers lie on. GpuBatch holds it as shared_ptr<void>, whose
// deleter still knows the real type, so freeElsewhere() can free it without knowing it. A stream
// that was copied leaves its array here empty.
struct PinnedArrays {
    PackedArray<PackedVertex> vertices;
    PackedArray<std::uint32_t> indices;
};

// Vertex buffer bytes: what each vertex carries, where the optional streams start.
std::size_t texCoordsOffset(std::size_t vertices) { return vertices * sizeof(PackedVertex); }
// Example: 100 textured vertices with 2 sets put the colours after 100 vertices and 200 texture
// coordinates. Without texture they follow the vertices directly.
std::size_t colorsOffset(std::size_t vertices, bool textured, std::size_t texCoordSets)
{
    return texCoordsOffset(vertices) + (textured ? vertices * texCoordSets * sizeof(PackedTexCoord) : 0);
}
// Right only while the batch still has its vertices: after releaseArrays() the sizes are zero.
// Code that runs later uses the overload above with the counts kept in GpuBatch.
std::size_t colorsOffset(const Batch &b) { return colorsOffset(b.vertices.size(), b.textured, b.texCoordSets); }
std::size_t vertexBufferBytes(const Batch &b) { return colorsOffset(b) + b.colors.size() * sizeof(std::uint32_t); }

// The switch has no default, so a compiler can warn when a new Primitive is left out. The last
// return serves values outside the enum.
GLenum glPrimitive(Primitive p)
{
    switch (p) {
    case Primitive::Triangles: return GL_TRIANGLES;
    case Primitive::Lines: return GL_LINES;
    case Primitive::Points: return GL_POINTS;
    }
    return GL_TRIANGLES;
}

} // namespace

// State and GL work behind Renderer. `gl` is null before init() and after release(), and many
// methods take that as the sign that there are no GL objects to touch. gpuBatches runs parallel to
// scene->batches and textures to scene->textures; sortBatches() derives opaqueOrder,
// transparentBatches and itemLocation from the scene, so they have to be made again when its
// batches are rebuilt.
struct Renderer::Impl {
    QOpenGLContext *context = nullptr;
    QOpenGLFunctions_3_3_Core *gl = nullptr;
    struct SurfaceProgram {
        std::unique_ptr<QOpenGLShaderProgram> program;
        SurfaceUniforms u{};
        // Remembers a failed build, so that a batch needing this variant does not compile it again
        // on every frame.
        bool failed = false;
    };
    // One slot per combination of shader feature bits, filled by surfaceProgram() on first use.
    // The array has a fixed size, so pointers to its elements stay valid while programs are added.
    std::array<SurfaceProgram, shaders::kSurfaceVariants> surfaces;
    std::unique_ptr<QOpenGLShaderProgram> background;
    BackgroundUniforms bu{};
    // A core profile does not draw without a bound vertex array. The background triangle reads no
    // attributes and uses this empty one.
    GLuint emptyVao = 0;

    std::shared_ptr<PreparedScene> scene;
    std::vector<GpuBatch> gpuBatches;
    std::vector<GLuint> textures;          // per PreparedScene::textures entry
    std::array<GLuint, 6> panorama{};
    std::vector<int> opaqueOrder;          // batch indices, state sorted
    std::vector<int> transparentBatches;
    // An item that is in no batch holds (-1, -1). updateItems() uses this table to find what to
    // pack again.
    std::vector<std::pair<int, int>> itemLocation; // item -> (batch, span index)
    std::vector<vrml::Diagnostic> diagnostics;

    // The next scene, going up piece by piece while the current one draws.
    struct Staged {
        std::shared_ptr<PreparedScene> scene;
        std::vector<GpuBatch> gpuBatches;
        std::vector<GLuint> textures;
        std::array<GLuint, 6> panorama{};
        // Where the upload stands: batch, then its vertices (part 0) or indices (part 1)
        // from element `offset`; after the batches, textures, then panorama faces.
        std::size_t batch = 0, offset = 0, texture = 0, face = 0;
        // Runs through the values of Part in uploadPiece(): vertices, texture coordinates,
        // colours, indices. It goes back to 0 when the batch is complete.
        int part = 0;
        // bytesTotal is summed in stage(), bytesDone in uploadPiece(). Both have to count the same
        // things, or stagedFraction() would not end at 1.
        std::size_t bytesDone = 0, bytesTotal = 0;
        bool allocated = false; // buffers came with their storage
        // PinnedStreams of the batch under way: those it could pin, those it did.
        unsigned pinWanted = 0, pinned = 0;
    };
    // Null when no scene is waiting. Its GL objects are separate from those of the shown scene, so
    // both exist side by side until the switch.
    std::unique_ptr<Staged> staged;

    // MSAA target, resolved into the caller's framebuffer.
    GLuint msFbo = 0, msColor = 0, msDepth = 0;
    QSize msSize;
    // Size and sample count the renderbuffers were last given storage for; ensureMultisample()
    // compares against them. The sample count is the request after clamping, not what GL made of
    // it.
    int msSamples = 0;
    int maxSamples = 0;

    bool softwareRenderer = false;
    bool pinnedMemory = false; // GL_AMD_pinned_memory on a software renderer
    // Four is the least that GL permits; init() replaces it with the context's own value.
    int subpixelBits = 4;
    // Shared by the dense batches one after another and indexed by vertex number. It grows but
    // does not shrink from batch to batch, and outside the vertex range of the visible chunks it
    // holds leftovers.
    PackedArray<WindowPoint> windowPoints; // a dense batch's vertices this frame
    // For each visible chunk of the batch being culled, the number of indices kept so far, in the
    // order of the `chunks` list rather than of the batch.
    std::vector<std::uint32_t> chunkKept;
    NearestDepth nearestDepth;

    RenderStats stats;
    // Frame to world matrices of the last render(), which frameMatrices() hands out. frameVisible
    // has the same indexing, with 0 for frames switched off by themselves or by a parent.
    std::vector<QMatrix4x4> frameWorld;
    std::vector<char> frameVisible;

    bool init(QString *error, ShaderFeatures features);
    void release();
    void releaseScene();
    void releaseObjects(std::vector<GpuBatch> &batches, std::vector<GLuint> &textureIds, std::array<GLuint, 6> &faces);
    void discardStaged();
    void uploadBatch(std::size_t index);
    void setUpVertexArray(const GpuBatch &g, GLuint vao, GLuint ibo);
    void markDense(GpuBatch &g, const Batch &b);
    bool cullDense(GpuBatch &g, const std::vector<std::pair<float, const Chunk *>> &chunks, const CullRule &rule);
    bool uploadPiece(Staged &st);
    std::unique_ptr<Staged> stage(std::shared_ptr<PreparedScene> next);
    bool upload(Staged &st, std::chrono::nanoseconds budget);
    void install(std::unique_ptr<Staged> st); // finishes the upload, frees the current scene
    template <class T> void bufferData(GLenum target, const PackedArray<T> &data);
    template <class T>
    void bufferPiece(const PackedArray<T> &data, std::size_t first, std::size_t count, std::size_t baseBytes = 0);
    template <class T> static void release(PackedArray<T> &&array);
    unsigned pinnable(const Batch &b) const;
    unsigned pin(GpuBatch &g, const Batch &b);
    void keepPinned(GpuBatch &g, Batch &b, unsigned streams);
    void releasePinned(std::vector<GpuBatch> &batches);
    // Empties the big arrays but leaves chunks, item spans and keys, which drawing and
    // updateItems() still need. stage() recognises a spent batch by its chunks without vertices
    // and builds it again.
    static void releaseArrays(Batch &b)
    {
        release(std::move(b.vertices));
        release(std::move(b.texCoords));
        release(std::move(b.colors));
        release(std::move(b.indices));
    }
    GLuint uploadTexture(const TextureImage &img, bool repeatS, bool repeatT, bool mipmaps);
    // The key is the node, not the texture index, because a refresh can add texture entries for a
    // node whose frame has already arrived.
    std::unordered_map<const void *, QImage> movieFrames; // MovieTexture node -> latest frame
    void uploadMovieFrame(std::size_t texture);
    void uploadNewMovieTextures();
    void sortBatches();
    void updateFrames(const Camera &camera);
    bool ensureMultisample(QSize size, int samples);
    void drawBackground(const Camera &camera, QSize size);
    void setLights(const SurfaceProgram &p, const std::vector<int> &set, bool headlight, const Camera &camera);
    SurfaceProgram *surfaceProgram(unsigned features, QString *error = nullptr);
    void bindTextureStages(SurfaceProgram &program, const Appearance &a);
};

// Needs the context current. It first checks the version, then builds the programs, then asks the
// driver for its limits and chooses the paths for software renderers. On failure it returns false
// and puts the reason in `error` if the caller passed one.
bool Renderer::Impl::init(QString *error, ShaderFeatures features)
{
    auto fail = [&](const QString &why) {
        if (error) *error = why;
        return false;
    };
    context = QOpenGLContext::currentContext();
    if (!context) return fail(QStringLiteral("no current OpenGL context"));
    QSurfaceFormat fmt = context->format();
    // The minor version matters only for major version 3: 3.2 is refused, 3.3 and 4.0 pass.
    if (fmt.majorVersion() < 3 || (fmt.majorVersion() == 3 && fmt.minorVersion() < 3))
        return fail(QStringLiteral("OpenGL 3.3 is required, the context has %1.%2")
                        .arg(fmt.majorVersion())
                        .arg(fmt.minorVersion()));
    gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(context);
    if (!gl || !gl->initializeOpenGLFunctions()) return fail(QStringLiteral("OpenGL 3.3 functions unavailable"));

    auto build = [&](std::unique_ptr<QOpenGLShaderProgram> &p, const char *vs, const char *fs) {
        p = std::make_unique<QOpenGLShaderProgram>();
        // Cacheable: Qt keeps the linked program binary on disk when the driver allows,
        // so later starts (thumbnails, snapshots) skip compiling.
        if (!p->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex, vs) ||
            !p->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment, fs) || !p->link()) {
            return fail(QStringLiteral("shader build failed: ") + p->log());
        }
        return true;
    };
    // One lit program up front, the one the caller expects to need first: a context that
    // cannot build it fails here, not mid-frame.
    const unsigned first = shaders::kLit | (features.textures ? shaders::kTexture : 0u) |
                           (features.fog ? shaders::kFog : 0u) | (features.localLights ? shaders::kLocalLights : 0u);
    // The other variants are built when a batch first asks for them. Passing `error` sends a
    // failure to the caller instead of to the diagnostics.
    if (!surfaceProgram(first, error)) return false;
    if (!build(background, shaders::backgroundVertex, shaders::backgroundFragment)) return false;

    auto u = [&](QOpenGLShaderProgram &p, const char *name) { return p.uniformLocation(name); };
    QOpenGLShaderProgram &b = *background;
    bu = BackgroundUniforms{u(b, "uInverseProjection"), u(b, "uInverseRotation"), u(b, "uSkyCount"),
                            u(b, "uSkyColor"), u(b, "uSkyAngle"), u(b, "uGroundCount"), u(b, "uGroundColor"),
                            u(b, "uGroundAngle"), u(b, "uHasFace"), u(b, "uFace")};
    gl->glGenVertexArrays(1, &emptyVao);
    gl->glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    softwareRenderer = isSoftwareRenderer(reinterpret_cast<const char *>(gl->glGetString(GL_RENDERER)));
    if (softwareRenderer) keepFrameMemory();
    // Only where buffers are plain memory anyway: a GPU would read pinned ones over the bus.
    pinnedMemory = softwareRenderer && context->hasExtension(QByteArrayLiteral("GL_AMD_pinned_memory"));
    // Goes into the cull request, so that the culling can reckon with the rasteriser's own
    // precision.
    gl->glGetIntegerv(GL_SUBPIXEL_BITS, &subpixelBits);
    return true;
}

// Returns the program for a set of feature bits, building it on the first request, or null if it
// cannot be built. Callers skip the batch on null. The pointer remains good until release().
Renderer::Impl::SurfaceProgram *Renderer::Impl::surfaceProgram(unsigned features, QString *error)
{
    // The remainder keeps the index inside the array whatever bits come in.
    SurfaceProgram &sp = surfaces[features % shaders::kSurfaceVariants];
    if (sp.program) return &sp;
    if (sp.failed) return nullptr;
    auto p = std::make_unique<QOpenGLShaderProgram>();
    // Cacheable: Qt keeps the linked program binary on disk when the driver allows,
    // so later starts (thumbnails, snapshots) skip compiling.
    if (!p->addCacheableShaderFromSourceCode(QOpenGLShader::Vertex,
                                             QByteArray::fromStdString(shaders::surfaceVertexSource(features))) ||
        !p->addCacheableShaderFromSourceCode(QOpenGLShader::Fragment,
                                             QByteArray::fromStdString(shaders::surfaceFragmentSource(features))) ||
        ((features & shaders::kLinePattern) &&
         !p->addCacheableShaderFromSourceCode(QOpenGLShader::Geometry,
                                              QByteArray::fromStdString(shaders::surfaceGeometrySource(features)))) ||
        !p->link()) {
        // `p` is local, so the half-built program goes away on return and the slot keeps just this
        // mark.
        sp.failed = true;
        const QString why = QStringLiteral("shader build failed: ") + p->log();
        // With an `error` the caller reports the failure. During drawing there is none, and it
        // goes to the diagnostics, once per variant because of the mark above.
        if (error) *error = why;
        else diagnostics.push_back({{}, 0, 0, vrml::Diagnostic::Severity::Error, why.toStdString()});
        return nullptr;
    }
    auto u = [&](const char *name) { return p->uniformLocation(name); };
    // The order is that of the members of SurfaceUniforms. A name that this variant does not use
    // yields -1.
    sp.u = SurfaceUniforms{u("uModel"), u("uNormalMatrix"), u("uViewProjection"), u("uTextureMatrix"),
                           u("uPointSize"), u("uUnlitEmissive"), u("uTexComponents"), u("uTexture"), u("uTextureModulates"),
                           u("uDiffuse"), u("uSpecular"), u("uEmissive"), u("uAmbientIntensity"),
                           u("uShininess"), u("uTransparency"), u("uEye"), u("uLightCount"),
                           u("uLightPosition"), u("uLightDirection"), u("uLightColor"), u("uLightTerms"),
                           u("uLightAttenuation"), u("uFogType"), u("uFogColor"), u("uFogRange"),
                           u("uSeparateBack"), u("uBackDiffuse"), u("uBackSpecular"), u("uBackEmissive"),
                           u("uBackAmbientIntensity"), u("uBackShininess"), u("uBackTransparency"),
                           u("uViewport"), u("uLinePattern"), u("uLineFactor"),
                           u("uStageCount"), u("uStageMode"), u("uStageMatrix"), u("uStage1"), u("uStage2"),
                           u("uStage3")};
    sp.program = std::move(p);
    return &sp;
}

// MultiTexture's stages after the first on texture units 1..3; a stage without an
// image passes on what came before.
void Renderer::Impl::bindTextureStages(SurfaceProgram &program, const Appearance &a)
{
    QOpenGLShaderProgram &sp = *program.program;
    const SurfaceUniforms &u = program.u;
    // The entries after the first start at zero, so the whole array has defined values even when
    // the appearance has fewer stages.
    GLint modes[geometry::kMaxTextureStages] = {GLint(a.firstMode)};
    QMatrix3x3 matrices[geometry::kMaxTextureStages - 1];
    // The first stage is bound by bindState() on unit 0, hence one less here. Stages beyond the
    // limit are ignored.
    const std::size_t count = std::min(a.moreStages.size(), geometry::kMaxTextureStages - 1);
    for (std::size_t k = 0; k < count; ++k) {
        const TextureStage &stage = a.moreStages[k];
        // False for a stage without texture (negative index), for an index past the uploaded
        // textures, and for a texture whose image was not uploaded (name 0).
        const bool has = stage.texture >= 0 && stage.texture < int(textures.size()) && textures[std::size_t(stage.texture)];
        gl->glActiveTexture(GLenum(GL_TEXTURE1 + k));
        // Binding 0 for a missing image matters: otherwise the unit would still hold the texture
        // of an earlier batch.
        gl->glBindTexture(GL_TEXTURE_2D, has ? textures[std::size_t(stage.texture)] : 0);
        modes[k + 1] = GLint(has ? stage.mode : TextureMode::Off);
        matrices[k] = stage.transform;
    }
    // bindState() binds the first stage's texture without choosing a unit, so unit 0 has to be
    // active again on return.
    gl->glActiveTexture(GL_TEXTURE0);
    sp.setUniformValue(u.stageCount, int(1 + count));
    // Sent at full length: stages not in use have mode zero here and the identity as their matrix
    // below.
    sp.setUniformValueArray(u.stageMode, modes, int(geometry::kMaxTextureStages));
    sp.setUniformValueArray(u.stageMatrix, matrices, int(geometry::kMaxTextureStages - 1));
}

// Serves both the shown and the staged scene and leaves the lists empty. Names of 0 are ignored by
// the glDelete calls, so a scene that was uploaded halfway can be passed as well. The context has
// to be current.
void Renderer::Impl::releaseObjects(std::vector<GpuBatch> &batches, std::vector<GLuint> &textureIds,
                                    std::array<GLuint, 6> &faces)
{
    for (GpuBatch &g : batches) {
        gl->glDeleteVertexArrays(1, &g.vao);
        gl->glDeleteBuffers(1, &g.vbo);
        gl->glDeleteBuffers(1, &g.ibo);
        if (g.culledVao) gl->glDeleteVertexArrays(1, &g.culledVao);
        if (g.culledIbo) gl->glDeleteBuffers(1, &g.culledIbo);
    }
    // Before clear(): that would drop the pinned arrays at once, while the driver may still be
    // drawing from them.
    releasePinned(batches);
    batches.clear();
    // Working memory for culling, not part of any scene. cullDense() grows or resets it again, so
    // dropping it here just gives back memory.
    windowPoints = {};
    chunkKept = {};
    nearestDepth = {};
    if (!textureIds.empty()) gl->glDeleteTextures(GLsizei(textureIds.size()), textureIds.data());
    textureIds.clear();
    for (GLuint &t : faces) {
        if (t) gl->glDeleteTextures(1, &t);
        t = 0;
    }
}

// Frees the GL objects of the shown scene but leaves the pointer `scene` alone; install() replaces
// it afterwards.
void Renderer::Impl::releaseScene()
{
    movieFrames.clear(); // frames of the world's MovieTextures go with it
    if (!gl) return;
    releaseObjects(gpuBatches, textures, panorama);
}

// Without `gl` the staged scene has no GL objects, and dropping the struct is enough.
void Renderer::Impl::discardStaged()
{
    if (staged && gl) releaseObjects(staged->gpuBatches, staged->textures, staged->panorama);
    staged.reset();
}

// Undoes init() and whatever was uploaded since. The context has to be current, as in ~Renderer().
// Resetting the surface slots also clears their failed marks, so a later init() tries those
// variants afresh.
void Renderer::Impl::release()
{
    if (!gl) return;
    discardStaged();
    releaseScene();
    if (msFbo) gl->glDeleteFramebuffers(1, &msFbo);
    if (msColor) gl->glDeleteRenderbuffers(1, &msColor);
    if (msDepth) gl->glDeleteRenderbuffers(1, &msDepth);
    msFbo = msColor = msDepth = 0;
    msSize = {};
    if (emptyVao) gl->glDeleteVertexArrays(1, &emptyVao);
    emptyVao = 0;
    for (SurfaceProgram &sp : surfaces) sp = SurfaceProgram{};
    background.reset();
    // Last, because the steps above call through `gl` and some of them skip their work when it is
    // null.
    gl = nullptr;
    context = nullptr;
}

// Describes the buffer layout to a vertex array. It reads vertexCount, textured, texCoordSets and
// colored from `g`, so these have to be set before. The index buffer is a parameter because a
// dense batch has two vertex arrays over the same vertex buffer: one with all its indices, one
// with the culled ones.
void Renderer::Impl::setUpVertexArray(const GpuBatch &g, GLuint vao, GLuint ibo)
{
    gl->glBindVertexArray(vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    // This binding is stored in the vertex array itself, so drawing later needs just
    // glBindVertexArray.
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
    const GLsizei stride = sizeof(PackedVertex);
    auto at = [](std::size_t bytes) { return reinterpret_cast<void *>(bytes); };
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(PackedVertex, position)));
    gl->glEnableVertexAttribArray(1);
    // The packed type requires four components; they are scaled to -1..1 on fetching.
    gl->glVertexAttribPointer(1, 4, GL_INT_2_10_10_10_REV, GL_TRUE, stride, at(offsetof(PackedVertex, normal)));
    // Programs without a stream do not read its attribute; a disabled one costs no fetching.
    if (g.textured) {
        // The first stage's set at 2, the further stages' at 4, 5, 6.
        const GLsizei texStride = GLsizei(g.texCoordSets * sizeof(PackedTexCoord));
        for (GLuint k = 0; k < g.texCoordSets; ++k) {
            // Location 3 belongs to the colours, hence the jump: sets 0, 1, 2, 3 go to locations
            // 2, 4, 5, 6.
            const GLuint location = k == 0 ? 2 : 3 + k;
            gl->glEnableVertexAttribArray(location);
            gl->glVertexAttribPointer(location, 2, GL_FLOAT, GL_FALSE, texStride,
                                      at(texCoordsOffset(g.vertexCount) + k * sizeof(PackedTexCoord)));
        }
    }
    if (g.colored) {
        gl->glEnableVertexAttribArray(3);
        // Four bytes per vertex, scaled to 0..1 by the normalising flag.
        gl->glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(std::uint32_t),
                                  at(colorsOffset(g.vertexCount, g.textured, g.texCoordSets)));
    }
    // Unbound so that a later bind of an index buffer does not change this vertex array.
    gl->glBindVertexArray(0);
}

// Sends one batch of the shown scene in a single go, after updateItems() packed it again.
// uploadPiece() does the same for a staged scene in steps; a change to the layout or to the order
// of the closing steps belongs in both.
void Renderer::Impl::uploadBatch(std::size_t index)
{
    Batch &b = scene->batches[index];
    GpuBatch &g = gpuBatches[index];
    if (!g.vao) {
        gl->glGenVertexArrays(1, &g.vao);
        gl->glGenBuffers(1, &g.vbo);
        gl->glGenBuffers(1, &g.ibo);
    }
    // Pinning comes first, because the result says which of the two buffers still has to be
    // copied.
    const unsigned pinned = pin(g, b);
    if (!(pinned & kPinVertices)) {
        gl->glBindBuffer(GL_COPY_WRITE_BUFFER, g.vbo);
        // Reserves room for the vertices and the optional streams behind them; the pieces below
        // fill it. New storage also means that a frame still in flight keeps the old contents.
        gl->glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(vertexBufferBytes(b)), nullptr, GL_STATIC_DRAW);
        bufferPiece(b.vertices, 0, b.vertices.size());
        bufferPiece(b.texCoords, 0, b.texCoords.size(), texCoordsOffset(b.vertices.size()));
        bufferPiece(b.colors, 0, b.colors.size(), colorsOffset(b));
    }
    if (!(pinned & kPinIndices)) {
        gl->glBindBuffer(GL_COPY_WRITE_BUFFER, g.ibo);
        bufferData(GL_COPY_WRITE_BUFFER, b.indices);
    }
    gl->glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // The description has to be taken from the batch before releaseArrays() empties it, and before
    // setUpVertexArray(), which computes offsets from it.
    g.vertexCount = b.vertices.size();
    g.textured = b.textured;
    g.texCoordSets = b.texCoordSets;
    g.colored = !b.colors.empty();
    setUpVertexArray(g, g.vao, g.ibo);
    markDense(g, b);
    // Must come before releaseArrays(): it moves the pinned arrays out of the batch, which would
    // otherwise be freed while GL buffers lie on them.
    keepPinned(g, b, pinned);
    // The GPU holds the arrays now; item updates re-pack from the items' meshes.
    releaseArrays(b);
}

// A software renderer's buffers can be a big batch's own arrays (GL_AMD_pinned_memory):
// no copy, and none of the clearing the driver does to new storage (llvmpipe: about
// 0.6 ms per MB, on the thread that asks). The vertex buffer only when the vertices
// are all it holds.
unsigned Renderer::Impl::pinnable(const Batch &b) const
{
    if (!pinnedMemory) return 0;
    unsigned streams = 0;
    // Small arrays are copied, since the gain would be slight. Separate colour or texture
    // coordinate arrays rule out pinning, because the vertex buffer is one block and these streams
    // lie elsewhere in memory.
    if (b.vertices.size() >= kParallelElements && b.texCoords.empty() && b.colors.empty()) streams |= kPinVertices;
    if (b.indices.size() >= kParallelElements) streams |= kPinIndices;
    return streams;
}

unsigned Renderer::Impl::pin(GpuBatch &g, const Batch &b)
{
    unsigned streams = pinnable(b);
    if (!streams) return 0;
    // Clears errors left by earlier calls, so that the check after glBufferData speaks for that
    // call alone.
    while (gl->glGetError() != GL_NO_ERROR) {
    }
    auto make = [&](unsigned stream, GLuint buffer, const void *data, std::size_t bytes) {
        if (!(streams & stream)) return;
        gl->glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, buffer);
        gl->glBufferData(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, GLsizeiptr(bytes), data, GL_STATIC_DRAW);
        if (gl->glGetError() != GL_NO_ERROR) {
            streams &= ~stream;
            // One refusal ends pinning for later batches too. The cleared bit tells the caller to
            // copy this stream; a stream pinned before it stays pinned.
            pinnedMemory = false; // copies from now on
        }
    };
    make(kPinVertices, g.vbo, b.vertices.data(), b.vertices.size() * sizeof(PackedVertex));
    make(kPinIndices, g.ibo, b.indices.data(), b.indices.size() * sizeof(std::uint32_t));
    gl->glBindBuffer(GL_EXTERNAL_VIRTUAL_MEMORY_BUFFER_AMD, 0);
    return streams;
}

// Pinned memory outlives its buffers' last use: the driver may still draw from it.
void Renderer::Impl::keepPinned(GpuBatch &g, Batch &b, unsigned streams)
{
    // Taken out before the new arrays move in. When nothing is pinned this time, g.pinned is
    // simply left empty.
    std::shared_ptr<void> old = std::move(g.pinned);
    if (streams) {
        auto held = std::make_shared<PinnedArrays>();
        if (streams & kPinVertices) held->vertices = std::move(b.vertices);
        if (streams & kPinIndices) held->indices = std::move(b.indices);
        g.pinned = std::move(held);
    }
    if (!old) return;
    // Waits until GL has finished with draws that read the old arrays; after that they can go.
    gl->glFinish();
    freeElsewhere(std::move(old));
}

void Renderer::Impl::releasePinned(std::vector<GpuBatch> &batches)
{
    // glFinish stalls the thread, so it is skipped when no batch has pinned arrays.
    if (std::none_of(batches.begin(), batches.end(), [](const GpuBatch &g) { return bool(g.pinned); })) return;
    gl->glFinish();
    for (GpuBatch &g : batches)
        if (g.pinned) freeElsewhere(std::move(g.pinned));
}

// Called whenever a batch has new contents. It decides whether render() may cull the batch and
// discards the results of earlier culling. The stream description in `g` has to be up to date,
// since the culled vertex array may be set up again from it.
void Renderer::Impl::markDense(GpuBatch &g, const Batch &b)
{
    g.indexCount = b.indices.size();
    // Transparent batches are left out: they are drawn chunk by chunk from back to front, and only
    // the opaque pass looks at this flag.
    g.dense = softwareRenderer && b.primitive == Primitive::Triangles && !b.transparent &&
              g.indexCount / 3 >= kDenseTriangles;
    // New contents make the old selection wrong even if the camera stands still. With
    // shownVertices empty, cullDense() starts again from the assumption that everything shows.
    g.culledFor.reset();
    g.shownVertices.clear();
    if (g.culledVao) setUpVertexArray(g, g.culledVao, g.culledIbo); // the streams may have moved
}

// Reads the batch's vertices and indices where GL keeps them: a software renderer's buffers
// are plain memory, so a map costs no copy and the mesh needs no second home.
bool Renderer::Impl::cullDense(GpuBatch &g, const std::vector<std::pair<float, const Chunk *>> &chunks,
                               const CullRule &rule)
{
    if (g.culledFor && *g.culledFor == rule) return true; // the view has not moved
    // Cleared while the work is under way, so an early return after a failed map does not leave an
    // old selection marked as current.
    g.culledFor.reset();
    if (!g.culledVao) {
        gl->glGenVertexArrays(1, &g.culledVao);
        gl->glGenBuffers(1, &g.culledIbo);
        setUpVertexArray(g, g.culledVao, g.culledIbo);
    }
    // As large as the full index buffer, because each chunk writes its kept indices at its own
    // firstIndex. Chunks can then be handled by different threads without agreeing on places
    // first.
    if (g.culledCapacity != g.indexCount) {
        gl->glBindBuffer(GL_COPY_WRITE_BUFFER, g.culledIbo);
        gl->glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(g.indexCount * sizeof(std::uint32_t)), nullptr,
                         GL_STREAM_DRAW);
        g.culledCapacity = g.indexCount;
    }
    // The vertex range used by the visible chunks, so that vertices outside it need no projecting.
    // The starting values give first > last when the list is empty.
    std::uint32_t first = UINT32_MAX, last = 0;
    for (const auto &[distance, c] : chunks) {
        first = std::min(first, c->minVertex);
        last = std::max(last, c->maxVertex);
    }
    g.culledCounts.clear();
    g.culledOffsets.clear();
    g.culledTriangles = 0;
    // With no visible chunk, or a range beyond the buffer, the result is an empty selection. It is
    // a valid one: render() then draws nothing for this batch.
    if (first > last || last >= g.vertexCount) {
        g.culledFor = rule;
        return true;
    }
    // Targets no vertex array holds: mapping through them leaves the drawing state alone.
    gl->glBindBuffer(GL_COPY_READ_BUFFER, g.vbo);
    gl->glBindBuffer(GL_TEXTURE_BUFFER, g.ibo);
    gl->glBindBuffer(GL_COPY_WRITE_BUFFER, g.culledIbo);
    const auto bytes = [](std::size_t n, std::size_t size) { return GLsizeiptr(n * size); };
    const auto *vertices = static_cast<const PackedVertex *>(
        gl->glMapBufferRange(GL_COPY_READ_BUFFER, 0, bytes(g.vertexCount, sizeof(PackedVertex)), GL_MAP_READ_BIT));
    const auto *indices = static_cast<const std::uint32_t *>(
        gl->glMapBufferRange(GL_TEXTURE_BUFFER, 0, bytes(g.indexCount, sizeof(std::uint32_t)), GL_MAP_READ_BIT));
    auto *kept = static_cast<std::uint32_t *>(
        gl->glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, bytes(g.indexCount, sizeof(std::uint32_t)), GL_MAP_WRITE_BIT));
    // The three are needed together. If one map fails, the others are still unmapped below and the
    // batch goes back to the normal path.
    const bool mapped = vertices && indices && kept;
    if (mapped) {
        // Made big enough for the whole batch, since the points are addressed by the vertex
        // numbers found in the indices.
        if (windowPoints.size() < g.vertexCount) windowPoints.resize(g.vertexCount);
        vrml::parallel::parallelRanges(std::size_t(last - first) + 1, 1u << 15, [&](std::size_t a, std::size_t e) {
            projectVertices(vertices, first + a, first + e, rule, windowPoints.data());
        });
        chunkKept.assign(chunks.size(), 0);
        std::size_t triangles = 0;
        for (const auto &[distance, c] : chunks) triangles += c->indexCount / 3;
        // The number of threads follows from the triangles in the visible chunks, not from the
        // size of the whole batch.
        const unsigned workers = vrml::parallel::workerCount(triangles, kChunkPrimitives);
        if (rule.hidden) {
            nearestDepth.reset(rule.width, rule.height);
            // There is no earlier view to learn from the first time, or after markDense() cleared
            // the list, so every vertex counts as shown.
            if (g.shownVertices.size() != g.vertexCount) g.shownVertices.assign(g.vertexCount, 1);
        }
        std::atomic<std::size_t> next{0};
        vrml::parallel::runWorkers(workers, [&](unsigned) {
            // Workers take chunk numbers from a shared counter, so a thread with quick chunks just
            // takes more of them. A number is handed out once, and chunk k writes to chunkKept[k]
            // and its own stretch of `kept`, which is why no lock is needed.
            for (std::size_t k; (k = next.fetch_add(1)) < chunks.size();) {
                const Chunk &c = *chunks[k].second;
                chunkKept[k] = std::uint32_t(keepDrawable(indices + c.firstIndex, c.indexCount, windowPoints.data(),
                                                          rule, kept + c.firstIndex));
                // While the part's indices are still in cache.
                if (rule.hidden)
                    markCovered(kept + c.firstIndex, chunkKept[k], windowPoints.data(), rule, nearestDepth,
                                g.shownVertices.data());
            }
        });
        g.hiddenTriangles = 0;
        if (rule.hidden) {
            // Must wait until the first pass has gone through all chunks: the nearest depths are
            // complete only then, and the second pass compares against them.
            nearestDepth.finish();
            // The first pass used the marks of the previous view. They are cleared here so that
            // the second pass can leave those of this view for the next one.
            std::fill(g.shownVertices.begin(), g.shownVertices.end(), 0);
            std::atomic<std::size_t> hidden{0};
            // The same counter hands out the chunks again for the second pass.
            next = 0;
            vrml::parallel::runWorkers(workers, [&](unsigned) {
                // Summed locally and added to the shared total once per worker, which keeps the
                // threads from contending for it at each chunk.
                std::size_t dropped = 0;
                for (std::size_t k; (k = next.fetch_add(1)) < chunks.size();) {
                    const std::uint32_t before = chunkKept[k];
                    // Thins the chunk's kept indices further in place, from `before` down to the
                    // returned count. A chunk going from 300 to 240 indices has lost 20 triangles.
                    chunkKept[k] = std::uint32_t(keepUnhidden(kept + chunks[k].second->firstIndex, before,
                                                              windowPoints.data(), rule, nearestDepth,
                                                              g.shownVertices.data()));
                    dropped += (before - chunkKept[k]) / 3;
                }
                hidden += dropped;
            });
            g.hiddenTriangles = hidden;
        }
    }
    const std::pair<GLenum, const void *> maps[] = {
        {GL_COPY_READ_BUFFER, vertices}, {GL_TEXTURE_BUFFER, indices}, {GL_COPY_WRITE_BUFFER, kept}};
    for (const auto &[target, pointer] : maps) {
        // Mapped buffers cannot be used for drawing, so whatever was mapped is unmapped, also when
        // another map failed.
        if (pointer) gl->glUnmapBuffer(target);
        gl->glBindBuffer(target, 0);
    }
    if (!mapped) {
        // Holds until markDense() looks at the batch again after a change of its contents.
        g.dense = false; // the full index buffer from now on
        return false;
    }
    // Near parts first, as the full path draws them; a part kept whole joins the one before.
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        // A chunk with nothing left gets no entry.
        if (!chunkKept[k]) continue;
        const std::uint32_t at = chunks[k].second->firstIndex;
        // Example with 4-byte indices: a chunk at index 0 keeps all its 300 indices and ends at
        // byte 1200. If the next one in the list starts at index 300, also byte 1200, the two
        // become one range. Had the first kept 297, it would end at byte 1188 and the next would
        // need its own entry.
        if (!g.culledCounts.empty() &&
            std::uintptr_t(g.culledOffsets.back()) + std::uintptr_t(g.culledCounts.back()) * sizeof(std::uint32_t) ==
                std::uintptr_t(at) * sizeof(std::uint32_t)) {
            g.culledCounts.back() += GLsizei(chunkKept[k]);
        } else {
            g.culledCounts.push_back(GLsizei(chunkKept[k]));
            g.culledOffsets.push_back(reinterpret_cast<const void *>(std::uintptr_t(at) * sizeof(std::uint32_t)));
        }
        g.culledTriangles += chunkKept[k] / 3;
    }
    // Set at the very end, when counts, offsets and buffer belong together.
    g.culledFor = rule;
    return true;
}

// A piece small enough that copying it (on several threads when big) takes a few ms.
constexpr std::size_t kPieceBytes = 8u << 20;

// Copies `count` elements, from element `first` on, into the buffer bound to GL_COPY_WRITE_BUFFER,
// at the same element position behind `baseBytes`. The caller binds the buffer and has given it
// storage. Big pieces go through a mapping filled by several threads, others through
// glBufferSubData.
template <class T>
void Renderer::Impl::bufferPiece(const PackedArray<T> &data, std::size_t first, std::size_t count, std::size_t baseBytes)
{
    // Batches without texture coordinates or colours come here with empty streams.
    if (count == 0) return;
    // GL_COPY_WRITE_BUFFER is bound to no vertex array: pieces leave the drawing state alone.
    const GLintptr offset = GLintptr(baseBytes + first * sizeof(T));
    const GLsizeiptr bytes = GLsizeiptr(count * sizeof(T));
    if (count >= kParallelElements) {
        if (auto *to = static_cast<T *>(gl->glMapBufferRange(GL_COPY_WRITE_BUFFER, offset, bytes,
                                                             GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT))) {
            forSlices(count, 1, [&](std::size_t a, std::size_t e) {
                std::copy(data.data() + first + a, data.data() + first + e, to + a);
            });
            // glUnmapBuffer returns false when the contents were lost while mapped. The plain copy
            // below then sends the piece again, as it does when mapping failed.
            if (gl->glUnmapBuffer(GL_COPY_WRITE_BUFFER)) return;
        }
    }
    gl->glBufferSubData(GL_COPY_WRITE_BUFFER, offset, bytes, data.data() + first);
}

// Does the next step of an upload and returns true once nothing is left. A step is a part of one
// stream, one texture or one panorama face; the position is kept in `st`, so the steps may be
// spread over any number of frames. A batch's arrays are released as soon as its last part is up.
bool Renderer::Impl::uploadPiece(Staged &st)
{
    PreparedScene &s = *st.scene;
    if (st.batch < s.batches.size()) {
        Batch &b = s.batches[st.batch];
        GpuBatch &g = st.gpuBatches[st.batch];
        // Tested one by one, because adoptStagedBuffers() may have supplied the two buffers but
        // not the vertex array.
        if (!g.vao) gl->glGenVertexArrays(1, &g.vao);
        if (!g.vbo) gl->glGenBuffers(1, &g.vbo);
        if (!g.ibo) gl->glGenBuffers(1, &g.ibo);
        // st.offset counts elements of the part under way: the vertex buffer's streams, then indices.
        enum Part { Vertices, TexCoords, Colors, Indices };
        // This array and the two below are indexed by Part and follow its order.
        const std::size_t sizes[] = {sizeof(PackedVertex), sizeof(PackedTexCoord), sizeof(std::uint32_t),
                                     sizeof(std::uint32_t)};
        const std::size_t totals[] = {b.vertices.size(), b.texCoords.size(), b.colors.size(), b.indices.size()};
        const std::size_t bases[] = {0, texCoordsOffset(b.vertices.size()), colorsOffset(b), 0};
        const int part = st.part;
        if (part == Vertices && st.offset == 0) {
            // Noted before pin() runs: a refusal there turns pinning off, and pinnable() would
            // then return 0. The note is still needed to see that adopted buffers came without
            // storage for these streams.
            st.pinWanted = pinnable(b);
            st.pinned = pin(g, b);
        }
        const unsigned stream = part == Vertices ? unsigned(kPinVertices) : part == Indices ? unsigned(kPinIndices) : 0u;
        const bool pinnedPart = st.pinned & stream;
        // A pinned stream has nothing to copy. Its total of 0 makes the count 0, and the step just
        // moves on.
        const std::size_t size = sizes[part], total = pinnedPart ? 0 : totals[part];
        // The progress still counts the bytes. The vertex buffer is pinned only when it has no
        // other streams, so its whole size is that of the vertices.
        if (pinnedPart) st.bytesDone += (part == Indices ? totals[part] * size : vertexBufferBytes(b));
        gl->glBindBuffer(GL_COPY_WRITE_BUFFER, part == Indices ? g.ibo : g.vbo);
        // Storage made elsewhere has none for a stream meant to be pinned.
        if (st.offset == 0 && !pinnedPart && (!st.allocated || (st.pinWanted & stream)) && (part == Vertices || part == Indices))
            gl->glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(part == Indices ? total * size : vertexBufferBytes(b)),
                             nullptr, GL_STATIC_DRAW);
        // Example: 5 000 000 indices of 4 bytes go up in steps of 2 097 152, 2 097 152 and 805
        // 696, as 8 MiB hold 2 097 152 of them.
        const std::size_t count = std::min(kPieceBytes / size, total - st.offset);
        switch (part) {
        case Vertices: bufferPiece(b.vertices, st.offset, count, bases[part]); break;
        case TexCoords: bufferPiece(b.texCoords, st.offset, count, bases[part]); break;
        case Colors: bufferPiece(b.colors, st.offset, count, bases[part]); break;
        default: bufferPiece(b.indices, st.offset, count, bases[part]); break;
        }
        gl->glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        st.offset += count;
        st.bytesDone += count * size;
        if (st.offset < total) return false;
        st.offset = 0;
        // Empty streams pass through here too, at the price of one step. The part after Indices is
        // the first part of the next batch.
        if (st.part < Indices) {
            ++st.part;
            return false;
        }
        st.part = 0;
        g.vertexCount = b.vertices.size();
        g.textured = b.textured;
        g.texCoordSets = b.texCoordSets;
        g.colored = !b.colors.empty();
        setUpVertexArray(g, g.vao, g.ibo);
        markDense(g, b);
        // Order as in uploadBatch(): pinned arrays leave the batch before releaseArrays() empties
        // it.
        keepPinned(g, b, st.pinned);
        st.pinned = st.pinWanted = 0;
        releaseArrays(b);
        ++st.batch;
        return false;
    }
    if (st.texture < s.textures.size()) {
        const Texture &t = s.textures[st.texture];
        if (t.image && t.image->valid()) {
            // Textures go up whole, however big. An entry without an image, such as a movie's,
            // keeps name 0 until a frame arrives.
            st.textures[st.texture] = uploadTexture(*t.image, t.repeatS, t.repeatT, true);
            st.bytesDone += std::size_t(t.image->image.sizeInBytes());
        }
        ++st.texture;
        return false;
    }
    if (s.background && st.face < 6) {
        const auto &img = s.background->panorama[st.face];
        if (img && img->valid()) {
            // Clamped at the edges, so that filtering at a face's border does not mix in the
            // opposite side.
            st.panorama[st.face] = uploadTexture(*img, false, false, false);
            st.bytesDone += std::size_t(img->image.sizeInBytes());
        }
        ++st.face;
        return false;
    }
    // uploadTexture() leaves its texture bound. This point is also reached when a finished upload
    // is asked for again, as install() does, and that costs next to nothing.
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

// Replaces the whole storage of the buffer bound to `target`, in contrast to bufferPiece(), which
// fills storage that is there.
template <class T> void Renderer::Impl::bufferData(GLenum target, const PackedArray<T> &data)
{
    const GLsizeiptr bytes = GLsizeiptr(data.size() * sizeof(T));
    if (data.size() >= kParallelElements) {
        // Big arrays are copied into the mapped buffer by several threads: one thread's
        // copy (and the page faults of fresh driver memory) is most of an upload.
        gl->glBufferData(target, bytes, nullptr, GL_STATIC_DRAW);
        if (auto *to = static_cast<T *>(gl->glMapBufferRange(target, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT))) {
            forSlices(data.size(), 1, [&](std::size_t a, std::size_t e) { std::copy(data.data() + a, data.data() + e, to + a); });
            if (gl->glUnmapBuffer(target)) return;
        }
    }
    // The way for small arrays, and for big ones whose mapping or unmapping failed.
    gl->glBufferData(target, bytes, data.data(), GL_STATIC_DRAW);
}

// Takes the array away from its owner, who is left without it. Small arrays are freed right here
// when `spent` goes out of scope; big ones go to a pool thread.
template <class T> void Renderer::Impl::release(PackedArray<T> &&array)
{
    PackedArray<T> spent(std::move(array));
    if (spent.size() < kParallelElements) return;
    freeElsewhere(std::make_shared<PackedArray<T>>(std::move(spent)));
}

// Makes a new texture from the image and returns its name. The texture stays bound on the active
// unit, so callers unbind it when they are done. The caller owns the name.
GLuint Renderer::Impl::uploadTexture(const TextureImage &img, bool repeatS, bool repeatT, bool mipmaps)
{
    QImage image = img.image;
    GLint maxSize = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Each side is limited on its own: with a limit of 16384 an image of 20000 x 4000 becomes
    // 16384 x 4000. The changed proportions do no harm, since texture coordinates are relative to
    // the image's size.
    if (maxSize > 0 && (image.width() > maxSize || image.height() > maxSize))
        image = image.scaled(std::min(image.width(), maxSize), std::min(image.height(), maxSize),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.format() != QImage::Format_RGBA8888) image = image.convertToFormat(QImage::Format_RGBA8888);
    GLuint id = 0;
    gl->glGenTextures(1, &id);
    gl->glBindTexture(GL_TEXTURE_2D, id);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // GL counts the row length in pixels, of 4 bytes here. It is given explicitly so that the rows
    // are read at the distance QImage stores them, and reset below because the setting applies to
    // later uploads as well.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, image.bytesPerLine() / 4);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     image.constBits());
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeatS ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeatT ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (mipmaps) {
        gl->glGenerateMipmap(GL_TEXTURE_2D);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else {
        // The default minifying filter expects mipmaps. Without this line a texture that has none
        // would be incomplete and sample as black.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    }
    return id;
}

// Takes the newest picture of a movie; the context has to be current. The frame is remembered even
// if no texture uses the source yet, so that uploadNewMovieTextures() can find it later.
void Renderer::setTextureFrame(const void *source, const QImage &frame)
{
    if (!d->scene || !d->gl || frame.isNull()) return;
    d->movieFrames[source] = frame;
    // No early exit: several entries may share one source, for instance with different repeat
    // settings. The second bound covers entries that were added to the scene and have no GL name
    // slot yet.
    for (std::size_t i = 0; i < d->scene->textures.size() && i < d->textures.size(); ++i)
        if (d->scene->textures[i].source == source && !d->scene->textures[i].image) d->uploadMovieFrame(i);
    d->gl->glBindTexture(GL_TEXTURE_2D, 0);
}

// Replaces texture `i` by the latest frame of its source. Nothing happens when no frame has come
// in yet, and the entry keeps what it has.
void Renderer::Impl::uploadMovieFrame(std::size_t i)
{
    const Texture &t = scene->textures[i];
    auto it = movieFrames.find(t.source);
    if (it == movieFrames.end()) return;
    TextureImage img;
    img.image = it->second;
    // Movie frames count as RGB; textureOf() in render() assumes the same for textures without an
    // image.
    img.components = 3;
    if (textures[i]) gl->glDeleteTextures(1, &textures[i]);
    textures[i] = uploadTexture(img, t.repeatS, t.repeatT, false);
}

void Renderer::Impl::uploadNewMovieTextures()
{
    // Entries a refresh added for a movie whose node changed take its latest frame.
    if (movieFrames.empty()) return;
    // Entries can be added to the scene's list after the upload. New slots start at 0, which the
    // loop below takes as still to be filled.
    if (textures.size() < scene->textures.size()) textures.resize(scene->textures.size(), 0);
    for (std::size_t i = 0; i < scene->textures.size(); ++i)
        if (!textures[i] && !scene->textures[i].image) uploadMovieFrame(i);
}

// Derives the draw order and the item table from the batches. It has to run after each rebuild;
// transparent batches are only collected, as their order depends on the camera and is found in
// render().
void Renderer::Impl::sortBatches()
{
    opaqueOrder.clear();
    transparentBatches.clear();
    for (std::size_t i = 0; i < scene->batches.size(); ++i)
        (scene->batches[i].transparent ? transparentBatches : opaqueOrder).push_back(int(i));
    // Fewest state changes: texture, then appearance, then lights, then frame.
    std::sort(opaqueOrder.begin(), opaqueOrder.end(), [&](int x, int y) {
        const Batch &a = scene->batches[std::size_t(x)], &b = scene->batches[std::size_t(y)];
        int ta = scene->appearances[std::size_t(a.appearance)].texture;
        int tb = scene->appearances[std::size_t(b.appearance)].texture;
        // Compared from left to right, so the frame decides only among batches equal in texture,
        // appearance and lights. Batches without a texture have a negative index and come first.
        return std::tie(ta, a.appearance, a.lightSet, a.frame) < std::tie(tb, b.appearance, b.lightSet, b.frame);
    });
    // Items that no span mentions keep (-1, -1), the sign for being in no batch.
    itemLocation.assign(scene->items.size(), {-1, -1});
    for (std::size_t bi = 0; bi < scene->batches.size(); ++bi) {
        const auto &spans = scene->batches[bi].items;
        for (std::size_t s = 0; s < spans.size(); ++s) itemLocation[std::size_t(spans[s].item)] = {int(bi), int(s)};
    }
}

// Turns the viewer's position and up direction into the frame's own coordinates and lets
// vrml::billboardRotation() find the axes there. A frame that is squashed flat has no inverse and
// gets the identity, which leaves it unturned.
static QMatrix4x4 billboardRotation(const QMatrix4x4 &toWorld, const Frame &f, const Camera &camera)
{
    bool invertible = false;
    QMatrix4x4 toLocal = toWorld.inverted(&invertible);
    if (!invertible) return {};
    auto v = [](QVector3D q) { return vrml::Vec3f{q.x(), q.y(), q.z()}; };
    const vrml::Basis b =
        vrml::billboardRotation(v(f.axisOfRotation), v(toLocal.map(camera.position)), v(toLocal.mapVector(camera.up())));
    // QMatrix4x4 takes its values row by row, so the basis vectors end up as columns: local x maps
    // to b.x, and so on.
    return QMatrix4x4(b.x.x, b.y.x, b.z.x, 0, b.x.y, b.y.y, b.z.y, 0, b.x.z, b.y.z, b.z.z, 0, 0, 0, 0, 1);
}

// Computes world matrix and visibility of the frames in a single pass. This works because parents
// stand before their children in the list: a parent's entry has to be final when a child reads it.
void Renderer::Impl::updateFrames(const Camera &camera)
{
    const auto &frames = scene->frames;
    frameWorld.resize(frames.size());
    frameVisible.assign(frames.size(), 1);
    // The level chosen for each LOD, or -1 until its first level frame comes up. The other frames
    // of that LOD reuse it, so the distance is measured once.
    std::vector<int> lodLevel(scene->lods.size(), -1);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        QMatrix4x4 parent;
        if (f.parent >= 0) {
            parent = frameWorld[std::size_t(f.parent)];
            frameVisible[i] = frameVisible[std::size_t(f.parent)];
        }
        QMatrix4x4 m = parent * f.local * f.nodeTransform;
        // Multiplied on the right, so the turn happens in the frame's own coordinates, and
        // children inherit it through frameWorld.
        if (f.kind == Frame::Kind::Billboard) m = m * billboardRotation(m, f, camera);
        if (f.kind == Frame::Kind::LodLevel && f.lod >= 0 && f.lod < int(scene->lods.size())) {
            int &sel = lodLevel[std::size_t(f.lod)];
            if (sel < 0) {
                const Lod &lod = scene->lods[std::size_t(f.lod)];
                // The distance counts in the LOD's own coordinate system (scaled Transforms above it).
                const QMatrix4x4 toWorld = frameWorld[std::size_t(std::clamp(lod.frame, 0, int(i)))] * lod.local;
                bool invertible = false;
                const QMatrix4x4 toLod = toWorld.inverted(&invertible);
                // A LOD scaled to nothing has no inverse; the viewer then counts as being at
                // distance 0.
                const float dist = invertible ? (toLod.map(camera.position) - lod.center).length() : 0.0f;
                sel = vrml::lodLevel(lod.range, std::size_t(std::max(lod.levels, 0)), dist);
            }
            if (f.level != sel) frameVisible[i] = 0;
        }
        if (f.kind == Frame::Kind::SwitchChoice && f.level != f.choice) frameVisible[i] = 0;
        // Stored for hidden frames as well, since frameMatrices() gives out the whole list.
        frameWorld[i] = m;
    }
}

// Makes the multisample target fit the given size and sample count, and returns whether GL accepts
// it; render() draws straight into the caller's framebuffer otherwise. After a change msFbo stays
// bound, so the caller binds what it needs.
bool Renderer::Impl::ensureMultisample(QSize size, int samples)
{
    // Example: a request for 16 samples on a driver that allows 8 becomes 8. The later comparison
    // then uses 8, and the storage is not made anew on each frame.
    samples = std::min(samples, std::max(maxSamples, 1));
    if (msFbo && msSize == size && msSamples == samples) return true;
    if (!msFbo) {
        gl->glGenFramebuffers(1, &msFbo);
        gl->glGenRenderbuffers(1, &msColor);
        gl->glGenRenderbuffers(1, &msDepth);
    }
    // Colour and depth get the same sample count and size, as a framebuffer is incomplete when its
    // attachments differ in samples.
    gl->glBindRenderbuffer(GL_RENDERBUFFER, msColor);
    gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, size.width(), size.height());
    gl->glBindRenderbuffer(GL_RENDERBUFFER, msDepth);
    gl->glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, size.width(), size.height());
    gl->glBindFramebuffer(GL_FRAMEBUFFER, msFbo);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msColor);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, msDepth);
    bool ok = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    msSize = size;
    msSamples = samples;
    return ok;
}

// Paints sky, ground and panorama over the whole view. It runs before the scene and leaves the
// depth buffer untouched, so that whatever is drawn later appears in front. It also changes
// polygon mode and culling, which render() sets afterwards.
void Renderer::Impl::drawBackground(const Camera &camera, QSize size)
{
    const Background &bg = *scene->background;
    background->bind();
    QMatrix4x4 proj = camera.projectionMatrix(size);
    background->setUniformValue(bu.inverseProjection, proj.inverted());
    // view space -> world -> Background coordinates (rotation only: the background is at infinity)
    QMatrix4x4 toBackground = bg.rotation.inverted();
    // Only the camera's orientation goes in, not its position: moving about does not change the
    // background.
    QMatrix4x4 viewToWorld;
    viewToWorld.rotate(camera.orientation);
    background->setUniformValue(bu.inverseRotation, (toBackground * viewToWorld).toGenericMatrix<3, 3>());

    auto colorsAndAngles = [&](const std::vector<QVector3D> &colors, const std::vector<float> &angles, int countLoc,
                               int colorLoc, int angleLoc) {
        // The first colour needs no angle, so n colours go with n - 1 angles. Example: colours A,
        // B, C with angles 0.5 and 1.2 give the list 0, 0.5, 1.2. With just the angle 0.5, colour
        // C is dropped.
        int n = std::min<int>(int(colors.size()), int(angles.size()) + 1);
        n = std::min(n, kMaxBackgroundColors);
        std::vector<float> a(std::size_t(std::max(n, 1)), 0.0f);
        for (int i = 1; i < n; ++i) a[std::size_t(i)] = angles[std::size_t(i - 1)];
        background->setUniformValue(countLoc, n);
        if (n > 0) {
            background->setUniformValueArray(colorLoc, colors.data(), n);
            background->setUniformValueArray(angleLoc, a.data(), n, 1);
        }
    };
    // A background without sky colours gets a black sky. An empty ground list instead sends the
    // count 0.
    if (bg.skyColor.empty()) {
        QVector3D black(0, 0, 0);
        background->setUniformValue(bu.skyCount, 1);
        background->setUniformValueArray(bu.skyColor, &black, 1);
    } else {
        colorsAndAngles(bg.skyColor, bg.skyAngle, bu.skyCount, bu.skyColor, bu.skyAngle);
    }
    colorsAndAngles(bg.groundColor, bg.groundAngle, bu.groundCount, bu.groundColor, bu.groundAngle);
    GLint has[6];
    GLint units[6];
    for (int i = 0; i < 6; ++i) {
        has[i] = panorama[std::size_t(i)] != 0;
        // Faces use units 1 to 6; unit 0 is the one the scene's first textures go to. Faces
        // without an image bind 0 and are marked as absent in `has`.
        units[i] = 1 + i;
        gl->glActiveTexture(GLenum(GL_TEXTURE1 + i));
        gl->glBindTexture(GL_TEXTURE_2D, panorama[std::size_t(i)]);
    }
    gl->glUniform1iv(bu.hasFace, 6, has);
    gl->glUniform1iv(bu.face, 6, units);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDepthMask(GL_FALSE);
    gl->glDisable(GL_CULL_FACE);
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glBindVertexArray(emptyVao);
    // A single triangle without vertex data: the shader has the vertex number to make its corners
    // from.
    gl->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl->glDepthMask(GL_TRUE);
    ++stats.drawCalls;
}

// Packs a light set, and the headlight if it is on, into uniform arrays for the bound program. The
// type travels in the w of the position and the radius in the w of the attenuation. bindState()
// calls this only when program or set have changed.
void Renderer::Impl::setLights(const SurfaceProgram &p, const std::vector<int> &set, bool headlight, const Camera &camera)
{
    QVector4D pos[kShaderLights];
    QVector3D dir[kShaderLights], color[kShaderLights];
    QVector4D terms[kShaderLights], att[kShaderLights];
    int n = 0;
    for (int li : set) {
        // Lights beyond the limit are dropped in the order of the set.
        if (n >= kMaxLightsPerDraw) break;
        const Light &l = scene->lights[std::size_t(li)];
        // Codes for the shader: 0 directional, 1 point, 2 for the remaining type.
        float type = l.type == Light::Type::Directional ? 0.0f : (l.type == Light::Type::Point ? 1.0f : 2.0f);
        pos[n] = QVector4D(l.location, type);
        dir[n] = l.direction;
        color[n] = l.color;
        terms[n] = QVector4D(l.intensity, l.ambientIntensity, l.beamWidth, l.cutOffAngle);
        att[n] = QVector4D(l.attenuation, l.radius);
        ++n;
    }
    if (headlight) {
        // ISO/IEC 14772-1 NavigationInfo: intensity 1, ambientIntensity 0, white, along the view.
        pos[n] = QVector4D(0, 0, 0, 0);
        dir[n] = camera.forward().normalized();
        color[n] = QVector3D(1, 1, 1);
        terms[n] = QVector4D(1, 0, 0, 0);
        // Constant attenuation of 1 and no radius, so the entry is well defined, though a
        // directional light has no distance.
        att[n] = QVector4D(1, 0, 0, 0);
        ++n;
    }
    QOpenGLShaderProgram &s = *p.program;
    s.setUniformValue(p.u.lightCount, n);
    if (n == 0) return;
    s.setUniformValueArray(p.u.lightPosition, pos, n);
    s.setUniformValueArray(p.u.lightDirection, dir, n);
    s.setUniformValueArray(p.u.lightColor, color, n);
    s.setUniformValueArray(p.u.lightTerms, terms, n);
    // The location is -1 in programs that do not use attenuation.
    if (p.u.lightAttenuation >= 0) s.setUniformValueArray(p.u.lightAttenuation, att, n);
}

Renderer::Renderer() : d(std::make_unique<Impl>()) {}

Renderer::~Renderer()
{
    // GL names mean something only in their own context: deleting them in another one could hit
    // objects that belong to somebody else.
    if (d->context && QOpenGLContext::currentContext() == d->context) d->release();
}

bool Renderer::initialize(QString *error, ShaderFeatures features)
{
    if (d->gl) return true;
    return d->init(error, features);
}

// Guesses from the scene which lit program init() should build first. A wrong guess costs only
// time, since surfaceProgram() builds missing variants on demand.
ShaderFeatures ShaderFeatures::of(const PreparedScene &scene)
{
    ShaderFeatures f;
    f.textures = !scene.textures.empty();
    f.fog = scene.fog && scene.fog->visibilityRange > 0.0f;
    f.localLights = std::any_of(scene.lights.begin(), scene.lights.end(),
                                [](const Light &l) { return l.type != Light::Type::Directional; });
    return f;
}

bool Renderer::isInitialized() const { return d->gl != nullptr; }

void Renderer::releaseResources() { d->release(); }

// Prepares the bookkeeping for an upload without making a GL call. A null scene gives an empty
// Staged, and installing that clears the view.
std::unique_ptr<Renderer::Impl::Staged> Renderer::Impl::stage(std::shared_ptr<PreparedScene> next)
{
    auto st = std::make_unique<Staged>();
    st->scene = std::move(next);
    if (!st->scene) return st;
    PreparedScene &s = *st->scene;
    // Batches built off-thread are used as they are; uploaded ones gave their arrays away.
    const bool spent = std::any_of(s.batches.begin(), s.batches.end(),
                                   [](const Batch &b) { return b.vertices.empty() && !b.chunks.empty(); });
    // Rebuilds when a batch has chunks but no vertices, which means an earlier upload took its
    // arrays, or when there are items and no batches yet.
    if (spent || (s.batches.empty() && !s.items.empty())) buildBatches(s);
    st->gpuBatches.assign(s.batches.size(), GpuBatch{});
    st->textures.assign(s.textures.size(), 0);
    // Sums the same sizes that uploadPiece() adds to bytesDone, image by image and stream by
    // stream. Change the two together.
    for (const Batch &b : s.batches)
        st->bytesTotal += vertexBufferBytes(b) + b.indices.size() * sizeof(std::uint32_t);
    for (const Texture &t : s.textures)
        if (t.image && t.image->valid()) st->bytesTotal += std::size_t(t.image->image.sizeInBytes());
    if (s.background)
        for (const auto &img : s.background->panorama)
            if (img && img->valid()) st->bytesTotal += std::size_t(img->image.sizeInBytes());
    return st;
}

// Uploads until done or until the time is used up, and returns whether it is done. The clock is
// read between pieces, so a call may overrun by one piece: with a budget of 2 ms and pieces of 3
// ms it takes 3 ms and sends one.
bool Renderer::Impl::upload(Staged &st, std::chrono::nanoseconds budget)
{
    if (!st.scene || !gl) return true;
    const auto start = std::chrono::steady_clock::now();
    // At least one piece per call, so that any budget makes progress.
    do {
        if (uploadPiece(st)) return true;
    } while (std::chrono::steady_clock::now() - start < budget);
    return false;
}

// Ends the upload whatever time it takes and makes the scene the shown one. Without GL, upload()
// returns at once and just the pointers change hands.
void Renderer::Impl::install(std::unique_ptr<Staged> st)
{
    upload(*st, std::chrono::nanoseconds::max());
    // The old objects go after the new ones are complete, so for a moment memory holds both
    // scenes.
    releaseScene();
    diagnostics.clear();
    scene = std::move(st->scene);
    gpuBatches = std::move(st->gpuBatches);
    textures = std::move(st->textures);
    panorama = st->panorama;
    if (scene && gl) sortBatches();
}

// Apart from any staged scene: an update of the shown one leaves a staged upload alone.
void Renderer::setScene(std::shared_ptr<PreparedScene> scene) { d->install(d->stage(std::move(scene))); }

// A scene staged before and not switched to is thrown away, with its GL objects.
void Renderer::stageScene(std::shared_ptr<PreparedScene> scene)
{
    d->discardStaged();
    d->staged = d->stage(std::move(scene));
}

bool Renderer::uploadStaged(std::chrono::nanoseconds budget) { return !d->staged || d->upload(*d->staged, budget); }

bool Renderer::hasStaged() const { return d->staged != nullptr; }

double Renderer::stagedFraction() const
{
    const Impl::Staged *st = d->staged.get();
    // Nothing staged, or a scene without any data, counts as finished; this also avoids dividing
    // by zero.
    if (!st || st->bytesTotal == 0) return 1.0;
    return double(st->bytesDone) / double(st->bytesTotal);
}

void Renderer::switchToStaged()
{
    // Moving the pointer out leaves `staged` null, so hasStaged() is false from here on. install()
    // uploads whatever is still missing.
    if (d->staged) d->install(std::move(d->staged));
}

void Renderer::discardStaged() { d->discardStaged(); }

// Two sizes per batch, vertex buffer and then index buffer, the order in which
// adoptStagedBuffers() expects the names. A size of 0 stands for a buffer that needs no storage.
// Call it before the upload starts, while the batches still have their arrays.
std::vector<std::size_t> Renderer::stagedBufferSizes() const
{
    std::vector<std::size_t> sizes;
    if (!d->staged || !d->staged->scene) return sizes;
    for (const Batch &b : d->staged->scene->batches) {
        // Pinned streams need no storage of the driver's.
        const unsigned pinned = d->pinnable(b);
        sizes.push_back(pinned & kPinVertices ? 0 : vertexBufferBytes(b));
        sizes.push_back(pinned & kPinIndices ? 0 : b.indices.size() * sizeof(std::uint32_t));
    }
    return sizes;
}

// Takes over buffers whose storage was made elsewhere, so that uploadPiece() need not allocate it.
// The names belong to the renderer after the call in either case: it uses them or deletes them.
void Renderer::adoptStagedBuffers(const std::vector<GLuint> &names)
{
    Impl::Staged *st = d->staged.get();
    // Fits only if the upload has not begun, since data already sent would lie in other buffers,
    // and if there are two names for each batch, none of them 0.
    const bool fits = st && st->batch == 0 && st->part == 0 && st->offset == 0 && names.size() == 2 * st->gpuBatches.size() &&
                      std::find(names.begin(), names.end(), 0u) == names.end();
    if (!fits) {
        if (d->gl && !names.empty()) d->gl->glDeleteBuffers(GLsizei(names.size()), names.data());
        return;
    }
    for (std::size_t i = 0; i < st->gpuBatches.size(); ++i) {
        // Batch 0 takes names 0 and 1, batch 1 takes names 2 and 3.
        st->gpuBatches[i].vbo = names[2 * i];
        st->gpuBatches[i].ibo = names[2 * i + 1];
    }
    st->allocated = true;
}

PreparedScene *Renderer::scene() const { return d->scene.get(); }

const RenderStats &Renderer::stats() const { return d->stats; }

const std::vector<vrml::Diagnostic> &Renderer::diagnostics() const { return d->diagnostics; }

// The matrices of the last render(): a transform set since then shows up after the next one.
const std::vector<QMatrix4x4> &Renderer::frameMatrices() const { return d->frameWorld; }

void Renderer::setFrameTransform(int frame, const QMatrix4x4 &nodeTransform)
{
    // Frame 0 cannot be moved. Culling in render() takes the bounds of its chunks as world bounds
    // without transforming them.
    if (!d->scene || frame <= 0 || frame >= int(d->scene->frames.size())) return;
    d->scene->frames[std::size_t(frame)].nodeTransform = nodeTransform;
}

void Renderer::setFrameChoice(int frame, int choice)
{
    // As with transforms, frame 0 is excluded. The choice takes effect in updateFrames() on the
    // next render().
    if (!d->scene || frame <= 0 || frame >= int(d->scene->frames.size())) return;
    d->scene->frames[std::size_t(frame)].choice = choice;
}

// Brings the shown scene up to date after some of its items changed. If the changed items still
// fit their batches, only those batches are packed and sent again; otherwise everything is rebuilt
// through setScene(). Indices out of range are skipped.
void Renderer::updateItems(std::span<const int> items)
{
    if (!d->scene || !d->gl) return;
    PreparedScene &s = *d->scene;
    // An item whose batch key changed (appearance, lights, primitive...) moves batches:
    // rebuild everything. Otherwise re-pack only the touched batches.
    auto keyOf = [&](const DrawItem &item) {
        // The tuple has to have the same order as the one built from the batch below. `solid`
        // counts for triangles alone, so a differing flag on lines or points does not force a
        // rebuild.
        const auto &m = *item.mesh;
        return std::make_tuple(item.frame, item.appearance, m.primitive,
                               m.primitive == Primitive::Triangles && m.solid, hasVertexColors(m), hasVertexAlpha(m),
                               isTransparent(s, s.appearances[std::size_t(item.appearance)], m));
    };
    std::vector<int> touched;
    bool rebuild = false;
    for (int i : items) {
        if (i < 0 || i >= int(s.items.size())) continue;
        const DrawItem &item = s.items[std::size_t(i)];
        auto [bi, span] = d->itemLocation[std::size_t(i)];
        bool drawable = item.mesh && !item.mesh->indices.empty();
        if (bi < 0 || !drawable) {
            // An item in no batch that now has indices needs a place, and only a rebuild can give
            // it one.
            rebuild = rebuild || drawable;
            continue;
        }
        const Batch &b = s.batches[std::size_t(bi)];
        auto key = std::make_tuple(b.frame, b.appearance, b.primitive, b.solid, b.hasColors, b.colorAlpha, b.transparent);
        // The items of a batch share one scope, so the first item can stand for the batch.
        if (key != keyOf(item) || item.scope != s.items[std::size_t(b.items.front().item)].scope) rebuild = true;
        const ItemSpan &packed = b.items[std::size_t(span)];
        // Appearance values are read at draw time: only geometry changes need a re-pack.
        if (packed.mesh != item.mesh.get() || packed.transform != item.transform) touched.push_back(bi);
    }
    if (rebuild) {
        // Built here because the old batches have already given up their arrays or no longer fit.
        // setScene() then finds fresh ones and does not build a second time.
        buildBatches(s);
        auto keep = d->scene;
        setScene(keep);
        return;
    }
    // A batch with several changed items is listed several times; after this it is packed and sent
    // once.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (int bi : touched) {
        repackBatch(s, s.batches[std::size_t(bi)]);
        d->uploadBatch(std::size_t(bi));
    }
}

// Draws one frame into the framebuffer that is bound on entry. It saves that binding, sets the GL
// state it depends on, draws background, opaque and transparent parts, puts the changed state back
// to common values and resolves the multisample target. Without GL or with an empty size it only
// resets the statistics.
void Renderer::render(const Camera &camera, QSize size, const RenderOptions &options)
{
    Impl &r = *d;
    r.stats = RenderStats{};
    if (!r.gl || size.isEmpty()) return;
    if (r.scene) r.uploadNewMovieTextures();
    auto *gl = r.gl;
    GLint target = 0;
    // Asked for before ensureMultisample(), which may bind its own framebuffer.
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    const bool msaa = options.antialiasing > 1 && r.maxSamples > 1 && r.ensureMultisample(size, options.antialiasing);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, msaa ? r.msFbo : GLuint(target));
    gl->glViewport(0, 0, size.width(), size.height());
    // glClear respects scissor and write masks, so settings left over from other code in the
    // context would spoil the clear.
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl->glDepthMask(GL_TRUE);
    if (msaa) gl->glEnable(GL_MULTISAMPLE);
    else gl->glDisable(GL_MULTISAMPLE);

    const PreparedScene *scene = r.scene.get();
    QColor bgc = options.backgroundColor;
    gl->glClearColor(float(bgc.redF()), float(bgc.greenF()), float(bgc.blueF()), 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (scene) {
        if (scene->background) r.drawBackground(camera, size);
        r.updateFrames(camera);

        const QMatrix4x4 viewProj = camera.projectionMatrix(size) * camera.viewMatrix();
        const Frustum worldFrustum(viewProj);
        // Precedence: the override, then the scene's NavigationInfo, then the general option.
        const bool headlight = options.headlightOverride.value_or(
            scene->navigationInfo ? scene->navigationInfo->headlight : options.headlight);

        const bool fog = scene->fog && scene->fog->visibilityRange > 0.0f;
        // The target stays opaque (alpha 1 from the clear): a widget is never see-through.
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        gl->glEnable(GL_DEPTH_TEST);
        // Less or equal: a surface drawn later at exactly the same depth still appears.
        gl->glDepthFunc(GL_LEQUAL);
        gl->glEnable(GL_PROGRAM_POINT_SIZE);
        gl->glFrontFace(GL_CCW);
        gl->glCullFace(GL_BACK);
        // Set after the background, which switches to filled polygons for itself.
        gl->glPolygonMode(GL_FRONT_AND_BACK, options.wireframe ? GL_LINE : GL_FILL);
        gl->glActiveTexture(GL_TEXTURE0);

        // Uniforms belong to a program: a switch of program forgets what was set.
        Impl::SurfaceProgram *program = nullptr;
        // Marks the programs that have already received the values that stay the same for the
        // whole frame, such as camera and fog.
        std::array<bool, shaders::kSurfaceVariants> frameSet{};
        // What the GL state currently holds; -1 means unknown. bindState() compares against these
        // and sets only what differs, which is where the sorting of the opaque batches pays off.
        int curAppearance = -1, curLights = -1, curFrame = -1, curCull = -1, curFront = -1;
        auto textureOf = [&](const Batch &b, int *components) -> GLuint {
            const Appearance &a = scene->appearances[std::size_t(b.appearance)];
            // Lines and points are not textured (ISO/IEC 14772-1 IndexedLineSet, PointSet).
            if (b.primitive != Primitive::Triangles || a.texture < 0 || a.texture >= int(r.textures.size()) ||
                !r.textures[std::size_t(a.texture)])
                return 0;
            const auto &image = scene->textures[std::size_t(a.texture)].image;
            *components = image ? image->components : 3; // a movie's frames are RGB
            return r.textures[std::size_t(a.texture)];
        };
        // Whether the batch's triangles, where nearest, cover only a few pixels: lit at
        // their vertices they look as lit per pixel, for a fraction of the work.
        const float pixelsPerUnit = float(size.height()) / (2.0f * std::tan(camera.fieldOfView / 2.0f));
        // Lighting each vertex (on a software rasteriser, on one thread) only pays while there
        // are fewer of them than the pixels they cover.
        const std::size_t pixels = std::size_t(size.width()) * std::size_t(size.height());
        auto smallTriangles = [&](const Batch &b) {
            // The batch's index is found from its address, so `b` has to be an element of
            // scene->batches and not a copy.
            if (r.gpuBatches[std::size_t(&b - scene->batches.data())].vertexCount > pixels) return false;
            float nearest = std::numeric_limits<float>::max();
            std::uint32_t triangles = 0;
            float diagonal = 0.0f;
            for (const Chunk &c : b.chunks) {
                const geometry::Bounds world =
                    b.frame == 0 ? c.bounds : transformBounds(c.bounds, r.frameWorld[std::size_t(b.frame)]);
                const float d = std::sqrt(distanceSquared(world, camera.position));
                // Only the nearest chunk is judged, as its triangles look largest, assuming that
                // chunks are of similar fineness.
                if (d >= nearest || world.empty()) continue;
                nearest = d;
                triangles = c.indexCount / 3;
                diagonal = QVector3D(world.max[0] - world.min[0], world.max[1] - world.min[1], world.max[2] - world.min[2])
                               .length();
            }
            if (triangles < 2) return false;
            // Example: height 1000 and a field of view of 90 degrees give 500 pixels per unit at
            // distance 1. A chunk with a diagonal of 2 at distance 10 is 100 pixels across. With
            // 5000 triangles that is 100 / 50 = 2 pixels each, so it is lit at the vertices; with
            // 800 it is 100 / 20 = 5, too many. The near plane stands in when the camera is inside
            // the bounds.
            const float across = diagonal / std::max(nearest, camera.zNear) * pixelsPerUnit;
            return across / std::sqrt(float(triangles) / 2.0f) <= kVertexLitPixels;
        };
        // Makes the GL state right for one batch: program, material, textures, lights, matrices,
        // culling and vertex array. It returns false when the program cannot be built, and the
        // batch must then not be drawn.
        auto bindState = [&](const Batch &b) {
            const Appearance &a = scene->appearances[std::size_t(b.appearance)];
            const bool lit = a.lit() && b.primitive == Primitive::Triangles;
            int comps = 0;
            const GLuint tex = textureOf(b, &comps);
            unsigned features = (lit ? shaders::kLit : 0u) | (tex ? shaders::kTexture : 0u) |
                                (b.hasColors ? shaders::kColors : 0u) | (fog ? shaders::kFog : 0u) |
                                (b.hasColors && b.colorAlpha ? shaders::kColorAlpha : 0u);
            const unsigned pattern = b.primitive == Primitive::Lines ? shaders::linePattern(a.lineType) : 0u;
            if (pattern) features |= shaders::kLinePattern;
            if (tex && a.multiTexture) features |= shaders::kMultiTexture;
            if (lit)
                for (int li : scene->lightSets[std::size_t(b.lightSet)])
                    if (scene->lights[std::size_t(li)].type != Light::Type::Directional) features |= shaders::kLocalLights;
            // A specular highlight can be smaller than a triangle: the vertices would miss it.
            const bool diffuseOnly = a.material && a.material->specularColor.lengthSquared() == 0.0f;
            if (lit && !tex && diffuseOnly && b.solid && b.normals && !b.transparent && smallTriangles(b))
                features |= shaders::kVertexLighting;
            Impl::SurfaceProgram *next = r.surfaceProgram(features);
            if (!next) return false;
            if (next != program) {
                program = next;
                program->program->bind();
                // Another program has its own uniforms, so material, lights and matrices have to
                // be sent again. Culling and winding are context state and stay known.
                curAppearance = curLights = curFrame = -1;
            }
            QOpenGLShaderProgram &sp = *program->program;
            const SurfaceUniforms &u = program->u;
            if (!frameSet[features]) {
                frameSet[features] = true;
                sp.setUniformValue(u.viewProjection, viewProj);
                sp.setUniformValue(u.eye, camera.position);
                sp.setUniformValue(u.texture, 0);
                sp.setUniformValue(u.pointSize, std::max(options.pointSize, 1.0f));
                if (pattern) sp.setUniformValue(u.viewport, QVector2D(size.width(), size.height()));
                if (features & shaders::kMultiTexture) {
                    sp.setUniformValue(u.stage1, 1);
                    sp.setUniformValue(u.stage2, 2);
                    sp.setUniformValue(u.stage3, 3);
                }
                if (fog) {
                    sp.setUniformValue(u.fogType, scene->fog->exponential ? 2 : 1);
                    sp.setUniformValue(u.fogColor, scene->fog->color);
                    sp.setUniformValue(u.fogRange, scene->fog->visibilityRange);
                }
            }
            if (b.appearance != curAppearance) {
                curAppearance = b.appearance;
                Material m = a.material.value_or(Material{});
                // Lines and points with a material are not lit but show its emissive colour.
                sp.setUniformValue(u.unlitEmissive, a.lit() && !lit);
                sp.setUniformValue(u.diffuse, m.diffuseColor);
                sp.setUniformValue(u.specular, m.specularColor);
                sp.setUniformValue(u.emissive, m.emissiveColor);
                sp.setUniformValue(u.ambientIntensity, m.ambientIntensity);
                sp.setUniformValue(u.shininess, m.shininess);
                sp.setUniformValue(u.transparency, a.lit() ? m.transparency : 0.0f);
                sp.setUniformValue(u.separateBack, lit && a.backMaterial.has_value());
                if (lit && a.backMaterial) {
                    const Material &back = *a.backMaterial;
                    sp.setUniformValue(u.backDiffuse, back.diffuseColor);
                    sp.setUniformValue(u.backSpecular, back.specularColor);
                    sp.setUniformValue(u.backEmissive, back.emissiveColor);
                    sp.setUniformValue(u.backAmbientIntensity, back.ambientIntensity);
                    sp.setUniformValue(u.backShininess, back.shininess);
                    sp.setUniformValue(u.backTransparency, back.transparency);
                }
                gl->glBindTexture(GL_TEXTURE_2D, tex);
                sp.setUniformValue(u.texComponents, comps);
                sp.setUniformValue(u.textureModulates, a.textureModulates);
                gl->glLineWidth(b.primitive == Primitive::Lines ? a.lineWidth : 1.0f);
                if (pattern) {
                    sp.setUniformValue(u.linePattern, int(pattern));
                    // Whole pixels and at least one: a width of 2.4 gives 2, a width of 0.3 gives
                    // 1.
                    sp.setUniformValue(u.lineFactor, std::max(1.0f, std::round(a.lineWidth)));
                }
                sp.setUniformValue(u.textureMatrix, a.textureTransform);
                if (features & shaders::kMultiTexture) r.bindTextureStages(*program, a);
            }
            if (lit && b.lightSet != curLights) {
                curLights = b.lightSet;
                r.setLights(*program, scene->lightSets[std::size_t(b.lightSet)], headlight, camera);
            }
            const QMatrix4x4 &model = r.frameWorld[std::size_t(b.frame)];
            if (b.frame != curFrame) {
                curFrame = b.frame;
                sp.setUniformValue(u.model, model);
                sp.setUniformValue(u.normalMatrix, model.normalMatrix());
            }
            int cull = b.solid ? 1 : 0;
            if (cull != curCull) {
                curCull = cull;
                cull ? gl->glEnable(GL_CULL_FACE) : gl->glDisable(GL_CULL_FACE);
            }
            // A mirroring transform, such as a scale of (-1, 1, 1) with determinant -1, reverses
            // the order of the corners on screen. Front faces are then the clockwise ones; without
            // this, culling would remove the wrong side.
            int front = determinant3(model) < 0.0f ? 1 : 0;
            if (front != curFront) {
                curFront = front;
                gl->glFrontFace(front ? GL_CW : GL_CCW);
            }
            gl->glBindVertexArray(r.gpuBatches[std::size_t(&b - scene->batches.data())].vao);
            return true;
        };
        auto chunkVisible = [&](const Batch &b, const Chunk &c) {
            if (b.frame == 0) return worldFrustum.intersects(c.bounds);
            return worldFrustum.intersects(transformBounds(c.bounds, r.frameWorld[std::size_t(b.frame)]));
        };
        // With the range given the driver need not scan the indices for it.
        auto draw = [&](const Batch &b, std::uint32_t first, std::uint32_t count, std::uint32_t minVertex,
                        std::uint32_t maxVertex) {
            gl->glDrawRangeElements(glPrimitive(b.primitive), minVertex, maxVertex, GLsizei(count), GL_UNSIGNED_INT,
                                    reinterpret_cast<void *>(std::uintptr_t(first) * sizeof(std::uint32_t)));
            ++r.stats.drawCalls;
            if (b.primitive == Primitive::Triangles) r.stats.triangles += count / 3;
        };

        gl->glDisable(GL_BLEND);
        std::vector<std::pair<float, const Chunk *>> visibleChunks;
        int targetDepthBits = -1; // asked for when a batch is culled
        for (int bi : r.opaqueOrder) {
            const Batch &b = scene->batches[std::size_t(bi)];
            if (!r.frameVisible[std::size_t(b.frame)] || b.chunks.empty()) continue;
            // -1 means not yet tried, 0 that the program is unavailable, 1 that the state is
            // bound. Batches with no visible chunk thus cost no state changes.
            int bound = -1;
            std::uint32_t runFirst = 0, runCount = 0, runMin = 0, runMax = 0;
            auto flush = [&] {
                if (!runCount) return;
                if (bound < 0) bound = bindState(b) ? 1 : 0;
                if (bound) draw(b, runFirst, runCount, runMin, runMax);
                runCount = 0;
            };
            // Nearest parts first: the depth test then spares the shading of what they hide.
            visibleChunks.clear();
            for (const Chunk &c : b.chunks) {
                if (!chunkVisible(b, c)) {
                    r.stats.itemsCulled += c.itemCount;
                    ++r.stats.chunksCulled;
                    continue;
                }
                r.stats.itemsDrawn += c.itemCount;
                const geometry::Bounds world =
                    b.frame == 0 ? c.bounds : transformBounds(c.bounds, r.frameWorld[std::size_t(b.frame)]);
                // Squared distances sort the same way and save the root.
                visibleChunks.push_back({distanceSquared(world, camera.position), &c});
            }
            if (visibleChunks.size() > 1)
                std::stable_sort(visibleChunks.begin(), visibleChunks.end(),
                                 [](const auto &x, const auto &y) { return x.first < y.first; });
            GpuBatch &g = r.gpuBatches[std::size_t(bi)];
            if (g.dense && options.dropUnseenTriangles) {
                const QMatrix4x4 &model = r.frameWorld[std::size_t(b.frame)];
                CullRequest request;
                // Only solid batches have their back faces culled by GL, so only there may our
                // culling drop them too.
                request.backFaces = b.solid;
                request.clockwiseFront = determinant3(model) < 0.0f;
                // Triangles that fall between the pixel centres draw nothing with one sample per
                // pixel and filled polygons. With several samples, or as wireframe lines, they
                // could still show.
                request.betweenCentres = !msaa && !options.wireframe;
                request.hidden = true;
                request.subpixelBits = r.subpixelBits;
                if (targetDepthBits < 0) targetDepthBits = depthBits(gl, msaa ? r.msFbo : GLuint(target));
                request.depthBits = targetDepthBits;
                CullRule rule = cullRule(viewProj, model, size.width(), size.height(), b.bounds,
                                         camera.orthographic ? 1.0f : camera.zNear, request);
                std::size_t triangles = 0;
                double covered = 0.0;
                for (const auto &[distance, c] : visibleChunks) {
                    triangles += c->indexCount / 3;
                    covered += windowArea(rule, c->bounds);
                }
                // Chunks may lie over one another, so the sum can exceed the view; it is capped at
                // the number of its pixels.
                covered = std::min(covered, double(size.width()) * double(size.height()));
                // Looking for hidden triangles needs at least as many triangles as covered pixels.
                // At 1 000 000 covered pixels, 200 000 triangles get the simpler culling and 1 000
                // 000 get both.
                rule.hidden = rule.hidden && double(triangles) >= kHiddenTrianglesPerPixel * covered;
                const auto cullStart = std::chrono::steady_clock::now();
                // The cheap tests come first: cullDense() maps buffers and starts threads, and is
                // not called unless the batch is dense enough in this view.
                const bool culled = rule.any() && double(triangles) >= kDenseTrianglesPerPixel * covered &&
                                    r.cullDense(g, visibleChunks, rule);
                r.stats.cullSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - cullStart).count();
                if (culled) {
                    r.stats.trianglesDropped += triangles - g.culledTriangles;
                    r.stats.trianglesHidden += g.hiddenTriangles;
                    if (!g.culledCounts.empty() && bindState(b)) {
                        // bindState() has bound the vertex array with the full index list; this
                        // one has the same streams with the culled list.
                        gl->glBindVertexArray(g.culledVao);
                        gl->glMultiDrawElements(GL_TRIANGLES, g.culledCounts.data(), GL_UNSIGNED_INT,
                                                g.culledOffsets.data(), GLsizei(g.culledCounts.size()));
                        ++r.stats.drawCalls;
                        r.stats.triangles += g.culledTriangles;
                    }
                    // Also when nothing was left to draw; falling through would draw the whole
                    // batch.
                    continue;
                }
            }
            for (const auto &[distance, c] : visibleChunks) {
                // Neighbouring chunks join into one draw call: a chunk at index 0 with 300 indices
                // and one at 300 with 300 become a run of 600. Near-first order means this works
                // only for chunks that also follow each other in the list.
                if (runCount && runFirst + runCount == c->firstIndex) {
                    runCount += c->indexCount;
                    runMin = std::min(runMin, c->minVertex);
                    runMax = std::max(runMax, c->maxVertex);
                } else {
                    flush();
                    runFirst = c->firstIndex;
                    runCount = c->indexCount;
                    runMin = c->minVertex;
                    runMax = c->maxVertex;
                }
            }
            // The last run has no successor to trigger its drawing.
            flush();
        }

        // Transparent pieces back to front, blended over the opaque scene without writing depth.
        struct Piece {
            float depth;
            int batch;
            const Chunk *chunk;
        };
        std::vector<Piece> pieces;
        const QMatrix4x4 view = camera.viewMatrix();
        for (int bi : r.transparentBatches) {
            const Batch &b = scene->batches[std::size_t(bi)];
            if (!r.frameVisible[std::size_t(b.frame)]) continue;
            for (const Chunk &c : b.chunks) {
                if (!chunkVisible(b, c)) {
                    r.stats.itemsCulled += c.itemCount;
                    ++r.stats.chunksCulled;
                    continue;
                }
                // A chunk is sorted as a whole by the centre of its bounds; the triangles inside
                // it keep their order.
                QVector3D centre = r.frameWorld[std::size_t(b.frame)].map(boundsCentre(c.bounds));
                pieces.push_back({view.map(centre).z(), bi, &c});
            }
        }
        if (!pieces.empty()) {
            // In view space the camera looks along negative z, so the smallest value is the
            // farthest: -20 is drawn before -5. Being stable, the sort keeps pieces of equal depth
            // in the same order from frame to frame.
            std::stable_sort(pieces.begin(), pieces.end(), [](const Piece &x, const Piece &y) { return x.depth < y.depth; });
            gl->glEnable(GL_BLEND);
            // Colour is blended by the source's alpha, while the target's own alpha is kept as it
            // is.
            gl->glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
            // Without depth writes a transparent piece does not block another one behind it;
            // opaque surfaces still hide both through the depth test.
            gl->glDepthMask(GL_FALSE);
            for (const Piece &p : pieces) {
                const Batch &b = scene->batches[std::size_t(p.batch)];
                // Neighbouring pieces may come from different batches, so the state is checked for
                // each piece. Pieces of the same batch in a row find it already set.
                if (!bindState(b)) continue;
                r.stats.itemsDrawn += p.chunk->itemCount;
                draw(b, p.chunk->firstIndex, p.chunk->indexCount, p.chunk->minVertex, p.chunk->maxVertex);
            }
            gl->glDepthMask(GL_TRUE);
            gl->glDisable(GL_BLEND);
        }
        // From here the state goes back to plain values, because the caller may share the context
        // with other drawing code. The colour mask matters most: left as it is, later clears could
        // not write alpha.
        gl->glBindVertexArray(0);
        gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        gl->glLineWidth(1.0f);
        gl->glDisable(GL_CULL_FACE);
        gl->glFrontFace(GL_CCW);
        for (GLenum unit = 1; unit < geometry::kMaxTextureStages; ++unit) {
            gl->glActiveTexture(GL_TEXTURE0 + unit);
            gl->glBindTexture(GL_TEXTURE_2D, 0);
        }
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        if (program) program->program->release();
    }

    if (msaa) {
        // The blit averages the samples into single pixels. Both rectangles have the same size, as
        // GL demands when the source is multisampled.
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, r.msFbo);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(target));
        gl->glBlitFramebuffer(0, 0, size.width(), size.height(), 0, 0, size.width(), size.height(),
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Binds the caller's framebuffer for reading and drawing again, whichever way the frame was
    // drawn.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
}

} // namespace vistaro::render
