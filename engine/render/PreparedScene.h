#pragma once
// CPU-side result of preparing a world for drawing. Built off the GUI thread (no GL here),
// then handed to Renderer::setScene on the context's thread.
#include <QImage>
#include <QMatrix4x4>
#include <QQuaternion>
#include <QString>
#include <QVector3D>
#include <QVector4D>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/Mesh.h"
#include "vrml/Diagnostic.h"
#include "vrml/Node.h"

namespace vistaro::render {

struct Material {
    QVector3D diffuseColor{0.8f, 0.8f, 0.8f};
    float ambientIntensity = 0.2f;
    QVector3D specularColor{0.0f, 0.0f, 0.0f};
    QVector3D emissiveColor{0.0f, 0.0f, 0.0f};
    float shininess = 0.2f;
    float transparency = 0.0f;
    bool operator==(const Material &) const = default;
};

// A decoded texture image. Scanline 0 is the bottom row (t = 0), as texture coordinates
// and SFImage count rows, so it uploads without flipping.
struct TextureImage {
    QImage image;        // Format_RGBA8888
    int components = 0;  // 1 intensity, 2 intensity+alpha, 3 RGB, 4 RGBA (ISO/IEC 14772-1 §4.14)
    bool translucent = false; // some alpha below 255
    QString source;      // URL or "PixelTexture", for diagnostics

    bool valid() const { return !image.isNull() && components > 0; }
};

struct Texture {
    std::shared_ptr<const TextureImage> image;
    bool repeatS = true;
    bool repeatT = true;
    const void *source = nullptr; // the texture node, and its version when read
    std::uint64_t version = 0;
};

// X3D MultiTexture's mode (ISO/IEC 19775-1 §18.4.3): how a stage's texture (the first
// argument) meets what the stages before it made, the diffuse colour before the first.
// The surface shader's combine() knows them by these numbers.
enum class TextureMode : std::uint8_t {
    Modulate, Replace, Modulate2x, Modulate4x, Add, AddSigned, AddSigned2x, AddSmooth, Subtract,
    SelectArg1, SelectArg2, Off
};

struct TextureStage {
    int texture = -1;         // index into PreparedScene::textures
    QMatrix3x3 transform;     // applied to (s, t, 1) of the stage's coordinate set
    TextureMode mode = TextureMode::Modulate;
    bool operator==(const TextureStage &o) const
    {
        return texture == o.texture && transform == o.transform && mode == o.mode;
    }
};

struct Appearance {
    std::optional<Material> material; // none = unlit
    int texture = -1;                 // index into PreparedScene::textures
    QMatrix3x3 textureTransform;      // applied to (s, t, 1)
    std::optional<Material> backMaterial; // X3D TwoSidedMaterial separateBackColor: back faces
    // X3D 4.0's rule (vrml::Scene::texturesModulate): the texture's colour and alpha multiply
    // the diffuse colour and alpha of every texture kind, not only of intensity textures.
    bool textureModulates = false;
    // X3D MultiTexture: texture and textureTransform are its first stage, with this mode;
    // moreStages the others, each on its own coordinate set (the last set given when fewer).
    bool multiTexture = false;
    TextureMode firstMode = TextureMode::Modulate;
    std::vector<TextureStage> moreStages{};
    float lineWidth = 1.0f; // X3D LineProperties: lines' width in pixels
    int lineType = 1;       // X3D LineProperties linetype: 1 solid, 2 dashed, 3 dotted, 4 dash-dot, 5 dash-dot-dot

    bool lit() const { return material.has_value(); }
    bool operator==(const Appearance &o) const
    {
        return material == o.material && backMaterial == o.backMaterial && texture == o.texture &&
               textureTransform == o.textureTransform && textureModulates == o.textureModulates &&
               multiTexture == o.multiTexture && firstMode == o.firstMode && moreStages == o.moreStages &&
               lineWidth == o.lineWidth && lineType == o.lineType;
    }
};

struct Light {
    enum class Type : std::uint8_t { Directional, Point, Spot };
    Type type = Type::Directional;
    QVector3D color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float ambientIntensity = 0.0f;
    QVector3D location;                 // world space (Point, Spot)
    QVector3D direction{0.0f, 0.0f, -1.0f}; // world space, unit length (Directional, Spot)
    QVector3D attenuation{1.0f, 0.0f, 0.0f};
    float radius = 100.0f;              // world units
    float beamWidth = 1.570796f;
    float cutOffAngle = 0.785398f;
    // Which items it lights: VRML97's rule by type (a DirectionalLight the items whose scope
    // lists it, point and spot lights every item in radius), or as X3D's global field says.
    enum class Reach : std::uint8_t { ByType, Scope, World };
    Reach reach = Reach::ByType;
    bool scopeOnly() const { return reach == Reach::Scope || (reach == Reach::ByType && type == Type::Directional); }
    const void *source = nullptr;
};

// Coordinate frames whose placement changes at draw time: Billboard rotations, LOD levels and
// Transforms the runtime animates. Frame 0 is the world. Everything in a frame is static
// relative to it, so it can be merged. Frames are stored parents first.
struct Frame {
    enum class Kind : std::uint8_t { World, Billboard, LodLevel, Animated, SwitchChoice };
    Kind kind = Kind::World;
    int parent = -1;
    QMatrix4x4 local;        // parent frame -> this frame (before the billboard rotation)
    QMatrix4x4 nodeTransform; // Animated: the Transform's own matrix, after local
    QVector3D axisOfRotation{0.0f, 1.0f, 0.0f}; // Billboard; zero vector = screen aligned
    int lod = -1;            // LodLevel: index into PreparedScene::lods
    int level = 0;           // LodLevel: which child of the LOD; SwitchChoice: which choice
    int choice = -1;         // SwitchChoice: the Switch's whichChoice now (Renderer::setFrameChoice)
    const void *source = nullptr; // the Billboard, LOD, Transform or Switch node
};

struct Lod {
    int frame = 0;           // frame the LOD sits in
    QVector3D center;        // in the LOD's coordinate system
    std::vector<float> range;
    int levels = 0;          // number of children
    QMatrix4x4 local;        // the LOD's coordinate system -> its frame
};

struct DrawItem {
    std::shared_ptr<const geometry::Mesh> mesh;
    QMatrix4x4 transform;    // mesh coordinates -> frame coordinates
    int frame = 0;
    int appearance = 0;
    int scope = 0;           // index into PreparedScene::scopes (directional lights in scope)
    const void *source = nullptr; // the Shape node, so runtime changes find their item
    std::uint64_t version = 0;    // of the Shape and the nodes it reads, when prepared
    int base = 0;                 // index into PreparedScene::baseUrls (relative texture URLs)
    bool textureModulates = false; // the Shape's file follows X3D 4.0's texture rule
};

struct Background {
    std::vector<QVector3D> skyColor{QVector3D(0, 0, 0)};
    std::vector<float> skyAngle;
    std::vector<QVector3D> groundColor;
    std::vector<float> groundAngle;
    // front (-Z), back (+Z), left (-X), right (+X), top (+Y), bottom (-Y)
    std::array<std::shared_ptr<const TextureImage>, 6> panorama;
    QMatrix4x4 rotation;     // orientation of the Background's coordinate system
};

struct Fog {
    QVector3D color{1.0f, 1.0f, 1.0f};
    bool exponential = false;
    float visibilityRange = 0.0f; // world units; 0 disables fog
};

struct Viewpoint {
    QVector3D position{0.0f, 0.0f, 10.0f};   // world space
    QQuaternion orientation;                  // world space
    float fieldOfView = 0.785398f;
    // X3D OrthoViewpoint: a parallel projection over -x -y +x +y (world units).
    bool orthographic = false;
    QVector4D extent{-1, -1, 1, 1};
    bool jump = true;
    bool listed = true; // false under an X3D ViewpointGroup with displayed FALSE
    int group = -1;     // the innermost ViewpointGroup around it: index into PreparedScene::viewpointGroups
    QString description;
    const void *source = nullptr;
};

// X3D ViewpointGroup (ISO/IEC 19775-1 §23.4.4): a submenu of the viewpoint list.
struct ViewpointGroup {
    QString description;
    int parent = -1; // the ViewpointGroup around this one
};

struct NavigationInfo {
    std::vector<float> avatarSize{0.25f, 1.6f, 0.75f};
    bool headlight = true;
    float speed = 1.0f;
    std::vector<QString> type{QStringLiteral("WALK"), QStringLiteral("ANY")};
    float visibilityLimit = 0.0f;
};

// ---- merged geometry, filled by buildBatches() ----

// resize() leaves new elements uninitialised: packing overwrites all of them, on several
// threads, and zero-filling a big one-mesh world first would cost as much again.
template <class T> struct UninitializedAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U> UninitializedAllocator(const UninitializedAllocator<U> &) {}
    template <class U, class... Args> void construct(U *p, Args &&...args)
    {
        if constexpr (sizeof...(Args) == 0) ::new (static_cast<void *>(p)) U;
        else ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T> using PackedArray = std::vector<T, UninitializedAllocator<T>>;

// What every vertex carries; texture coordinates and colours go in streams of their own,
// present only in batches that draw them (most vertices of a big world need neither).
struct PackedVertex {
    float position[3];
    std::uint32_t normal;    // GL_INT_2_10_10_10_REV
};
static_assert(sizeof(PackedVertex) == 16);

struct PackedTexCoord {
    float s, t;
};

struct Chunk {
    std::uint32_t firstIndex = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t itemCount = 0;
    std::uint32_t minVertex = UINT32_MAX, maxVertex = 0; // the vertices its indices reach
    geometry::Bounds bounds; // frame coordinates
    void reach(std::uint32_t first, std::uint32_t last)
    {
        minVertex = std::min(minVertex, first);
        maxVertex = std::max(maxVertex, last);
    }
};

struct ItemSpan {
    int item = -1;
    std::uint32_t firstVertex = 0, vertexCount = 0;
    std::uint32_t firstIndex = 0, indexCount = 0;
    const geometry::Mesh *mesh = nullptr; // what was packed, to skip updates that change neither
    QMatrix4x4 transform;
};

struct Batch {
    int frame = 0;
    int appearance = 0;
    int lightSet = 0;
    geometry::Primitive primitive = geometry::Primitive::Triangles;
    bool solid = true;        // front faces are counter-clockwise after packing
    bool hasColors = false;
    bool colorAlpha = false;  // the colours' alpha replaces the material's (X3D ColorRGBA)
    bool textured = false;    // the appearance has a texture and these are triangles
    std::uint8_t texCoordSets = 1; // textured: coordinate sets per vertex, one per texture stage
    bool normals = true;      // every vertex has a normal
    bool transparent = false;
    PackedArray<PackedVertex> vertices;
    PackedArray<PackedTexCoord> texCoords; // textured batches, texCoordSets per vertex
    PackedArray<std::uint32_t> colors;     // batches with colours: RGBA8, one per vertex (alpha 1 from rgb)
    PackedArray<std::uint32_t> indices;
    std::vector<Chunk> chunks;  // transparent batches: one chunk per item, for sorting
    std::vector<ItemSpan> items;
    geometry::Bounds bounds;
    std::size_t triangleCount = 0;
};

// A grouping node the prepare walked, as it was then. A change that frames cannot follow
// (children added or removed, a Transform without a frame moved) needs a new prepare.
struct Watched {
    std::shared_ptr<const vrml::Node> node; // kept: a removed subtree is compared, not freed under us
    std::uint64_t version = 0;
    bool framed = false;                    // Animated / SwitchChoice: only its children matter
    std::vector<const vrml::Node *> children; // framed nodes: the children (or choices) walked
    // An Inline: the content walked, nullptr when none was shown. Only a change of it counts
    // (a new url is no change until its file arrives); kept, so a new read cannot reuse its address.
    std::shared_ptr<const vrml::Scene> content;
};

struct PreparedScene {
    std::vector<DrawItem> items;
    std::vector<Appearance> appearances{Appearance{}};
    std::vector<Texture> textures;
    std::vector<Light> lights;                    // lights that are on
    std::vector<std::vector<int>> scopes{{}};     // scoped light indices per scope
    std::vector<Frame> frames{Frame{}};
    std::vector<Lod> lods;
    std::vector<Watched> watched;

    std::optional<Background> background;         // first bound Background
    std::optional<Fog> fog;
    std::vector<Viewpoint> viewpoints;            // in file order; the first is bound at start
    std::vector<ViewpointGroup> viewpointGroups;
    std::optional<NavigationInfo> navigationInfo;
    geometry::Bounds bounds;                      // world space, LOD level 0 / billboards unrotated
    std::vector<vrml::Diagnostic> diagnostics;
    std::vector<std::string> baseUrls{std::string()}; // world and inline URLs items resolve against

    std::vector<Batch> batches;
    std::vector<std::vector<int>> lightSets;      // light indices per batch light set

    int addAppearance(const Appearance &a);       // reuses an equal one
    int addScope(std::vector<int> lightIndices);  // reuses an equal one
    void addDiagnostic(vrml::Diagnostic d);
};

} // namespace vistaro::render
