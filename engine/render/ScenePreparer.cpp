#include "render/ScenePreparer.h"

#include "render/detail/Batcher.h"
#include "render/detail/Parallel.h"
#include "render/GeometryNodes.h"
#include "render/detail/SceneMath.h"
#include "render/detail/TextureImage.h"
#include "vrml/Traverse.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace vistaro::render {

using namespace vrml;

QMatrix4x4 transformMatrix(const Node &t) { return toQt(transformOf(t)); }

QMatrix3x3 textureTransformMatrix(const Node &t)
{
    const Vec2f &c = t.sfVec2f(TextureTransform::center), &s = t.sfVec2f(TextureTransform::scale),
                &tr = t.sfVec2f(TextureTransform::translation);
    const float a = t.sfFloat(TextureTransform::rotation);
    auto mat = [](float m00, float m01, float m02, float m10, float m11, float m12) {
        const float v[9] = {m00, m01, m02, m10, m11, m12, 0, 0, 1};
        return QMatrix3x3(v);
    };
    const float ca = std::cos(a), sa = std::sin(a);
    QMatrix3x3 m = mat(1, 0, -c.x, 0, 1, -c.y) * mat(s.x, 0, 0, 0, s.y, 0) * mat(ca, -sa, 0, sa, ca, 0) *
                   mat(1, 0, c.x, 0, 1, c.y) * mat(1, 0, tr.x, 0, 1, tr.y);
    return m;
}

namespace {

QVector3D vec(const Vec3f &v) { return {v.x, v.y, v.z}; }
QVector3D vec(const ColorRGB &c) { return {c.r, c.g, c.b}; }

// Uniform scale estimate of a matrix (lengths such as light radius, fog range).
float lengthScale(const QMatrix4x4 &m) { return std::cbrt(std::abs(determinant3(m))); }

QQuaternion rotationOf(const QMatrix4x4 &m)
{
    QVector3D x = m.column(0).toVector3D().normalized(), y = m.column(1).toVector3D().normalized();
    QVector3D z = QVector3D::crossProduct(x, y).normalized();
    y = QVector3D::crossProduct(z, x);
    const float v[9] = {x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z()};
    return QQuaternion::fromRotationMatrix(QMatrix3x3(v));
}

QQuaternion quaternion(const Rotation &r)
{
    QVector3D axis(r.x, r.y, r.z);
    if (axis.lengthSquared() == 0.0f) return {};
    return QQuaternion::fromAxisAndAngle(axis.normalized(), r.angle * 180.0f / float(M_PI));
}

struct Cancelled {};

struct TextureJob {
    std::vector<std::string> urls; // resolved, in preference order
    std::shared_ptr<TextureImage> result;
    QString error;
};

// The field whose list a structure watch compares: the children, or a Switch's choices
// and a LOD's levels.
int watchedField(const Node &n)
{
    if (n.is(NodeKind::Switch)) return Switch::choice;
    if (n.is(NodeKind::LOD)) return LOD::level;
    return vrml::childrenField(n);
}

const std::shared_ptr<vrml::Scene> &shownContent(const Node &inl)
{
    static const std::shared_ptr<vrml::Scene> none;
    return vrml::shownInlineChildren(inl).empty() ? none : inl.inlineScene();
}

class Preparer {
public:
    Preparer(PreparedScene &out, const PrepareOptions &options) : out_(out), opt_(options)
    {
        frameStatic_.push_back(QMatrix4x4{});
        for (std::size_t i = 1; i < out_.frames.size(); ++i) {
            const Frame &f = out_.frames[i];
            frameStatic_.push_back(frameStatic_[std::size_t(f.parent)] * f.local * f.nodeTransform);
        }
        for (std::size_t i = 0; i < out_.appearances.size(); ++i) appearanceByValue_.emplace(key(out_.appearances[i]), int(i));
        // Textures read before (refresh path) are reused while their node is unchanged.
        for (std::size_t i = 0; i < out_.textures.size(); ++i) {
            const Node *n = static_cast<const Node *>(out_.textures[i].source);
            if (n && n->version() == out_.textures[i].version) textureByNode_.emplace(n, int(i));
        }
        if (opt_.decodedTextures)
            for (const Texture &t : opt_.decodedTextures->textures) {
                const Node *n = static_cast<const Node *>(t.source);
                if (n && t.image && n->version() == t.version) decoded_.emplace(n, t);
            }
    }

    void walkRoots(const std::vector<NodePtr> &roots, const std::string &base, bool textureModulates)
    {
        Ctx ctx;
        ctx.base = baseIndex(base);
        ctx.textureModulates = textureModulates;
        ctx.topLevel = true;
        const std::size_t n = roots.size();
        scanLights(roots, ctx);
        for (std::size_t i = 0; i < n; ++i) {
            if (roots[i]) node(roots[i], ctx);
            if (opt_.progress && (i % 64 == 0)) opt_.progress(int(5 + 55 * (i + 1) / std::max<std::size_t>(n, 1)), QStringLiteral("Building shapes"));
        }
    }

    // Decodes every texture the walk asked for, on worker threads.
    void decodeTextures()
    {
        if (jobs_.empty()) return;
        if (opt_.progress) opt_.progress(60, QStringLiteral("Decoding textures"));
        std::atomic<std::size_t> next{0}, done{0};
        std::mutex fetchMutex;
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < jobs_.size();) {
                if (cancelled()) return;
                TextureJob &job = *jobs_[i];
                for (const std::string &url : job.urls) {
                    std::string data, error, path;
                    bool ok;
                    const bool local = localPath(url, path);
                    if (local) {
                        // Only regular files, within the budget while the bytes are held.
                        ok = readUrl(url, nullptr, data, error, {.budget = budget_, .cancel = opt_.cancel});
                    } else {
                        std::lock_guard lock(fetchMutex); // fetchers need not be reentrant
                        ok = readUrl(url, opt_.fetcher, data, error);
                    }
                    if (!ok) {
                        job.error = QString::fromStdString(error);
                        continue;
                    }
                    QString why;
                    job.result =
                        decodeTexture(QByteArray::fromStdString(data), QString::fromStdString(url), &why, budget_);
                    if (local && budget_) budget_->release(data.size());
                    if (job.result) break;
                    job.error = why;
                }
                ++done;
            }
        };
        int threads = opt_.textureThreads > 0 ? opt_.textureThreads : int(std::thread::hardware_concurrency());
        threads = std::clamp(threads, 1, int(jobs_.size()));
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t) pool.emplace_back(work);
        work();
        for (auto &t : pool) t.join();
        if (cancelled()) throw Cancelled{};
        for (auto &[texIndex, job] : textureTargets_) {
            out_.textures[std::size_t(texIndex)].image = job->result;
            if (!job->result) warnTexture(*job);
        }
        if (out_.background) {
            for (std::size_t f = 0; f < 6; ++f) {
                if (!panoramaJobs_[f]) continue;
                out_.background->panorama[f] = panoramaJobs_[f]->result;
                if (!panoramaJobs_[f]->result) warnTexture(*panoramaJobs_[f]);
            }
        }
    }

    void finishBounds()
    {
        const auto frames = staticFrameMatrices(out_);
        out_.bounds = geometry::Bounds{};
        for (const DrawItem &it : out_.items)
            if (it.mesh) out_.bounds.extend(transformBounds(transformBounds(it.mesh->bounds, it.transform), frames[std::size_t(it.frame)]));
    }

    // Re-reads the items of one Shape (refresh path): `group` holds their indices in order.
    // Returns the indices that changed, including items appended when the shape now has
    // more meshes; surplus items keep an empty mesh.
    std::vector<int> refresh(const std::vector<int> &group, std::vector<int> &appearanceUse)
    {
        DrawItem &first = out_.items[std::size_t(group.front())];
        const Node *shape = static_cast<const Node *>(first.source);
        if (!shape || deepVersion(*shape) == first.version) return {};
        const std::string &base = out_.baseUrls[std::size_t(first.base)];
        const Node *geom = shape->sfNodeConcrete(Shape::geometry);
        Meshes meshes;
        if (geom) {
            vrml::DiagnosticAt at(opt_.diagnostics ? *opt_.diagnostics : vrml::ignoredDiagnostics(), base, geom->line,
                                  geom->column);
            meshes = buildGeometryNode(*geom, opt_.tessellation, at, budget_, shapeIsTextured(*shape));
        }
        // An animated Material would otherwise add an appearance per change: an appearance only
        // these items use is changed in place.
        const int old = first.appearance;
        int appearance = 0;
        if (const Node *a = shape->sfNodeConcrete(Shape::appearance); a && a->is(NodeKind::Appearance)) {
            Appearance value = appearanceValue(*a, base, first.textureModulates);
            if (old > 0 && appearanceUse[std::size_t(old)] == int(group.size()) && !(out_.appearances[std::size_t(old)] == value)) {
                appearanceByValue_.erase(key(out_.appearances[std::size_t(old)]));
                out_.appearances[std::size_t(old)] = value;
                appearanceByValue_.try_emplace(key(value), old);
                appearance = old;
            } else {
                appearance = insertAppearance(value);
            }
        }
        if (appearance != old) {
            appearanceUse.resize(out_.appearances.size(), 0);
            appearanceUse[std::size_t(old)] -= int(group.size());
            appearanceUse[std::size_t(appearance)] += int(group.size());
        }
        const std::uint64_t version = deepVersion(*shape);
        std::vector<int> changed;
        const DrawItem model = first;
        for (std::size_t k = 0; k < std::max(meshes.size(), group.size()); ++k) {
            int index;
            if (k < group.size()) {
                index = group[k];
            } else {
                index = int(out_.items.size());
                out_.items.push_back(model);
            }
            DrawItem &it = out_.items[std::size_t(index)];
            it.mesh = k < meshes.size() ? meshes[k] : std::make_shared<const geometry::Mesh>();
            it.appearance = appearance;
            it.version = version;
            changed.push_back(index);
        }
        return changed;
    }

    bool cancelled() const { return opt_.cancel && opt_.cancel->load(std::memory_order_relaxed); }
    // The load's one memory budget (the reader's, when the scene has it): meshes,
    // texture files and decoded images are charged to it.
    void useBudget(vrml::LoadBudget *budget)
    {
        if (budget) budget_ = budget;
    }

private:
    struct Ctx {
        QMatrix4x4 m; // node coordinates -> current frame
        int frame = 0;
        int scope = 0;
        int base = 0;
        bool topLevel = true; // not inside an Inline (bindable nodes count only here)
        bool listed = true;   // viewpoints here go into the viewer's menu
        int viewpointGroup = -1;
        bool textureModulates = false; // the file being walked: vrml::Scene::texturesModulate
        int depth = 0;
    };

    PreparedScene &out_;
    const PrepareOptions &opt_;
    vrml::LoadBudget ownBudget_;
    vrml::LoadBudget *budget_ = opt_.budget ? opt_.budget : &ownBudget_;
    std::vector<QMatrix4x4> frameStatic_;
    std::unordered_set<const Node *> path_;
    using Meshes = std::vector<std::shared_ptr<const geometry::Mesh>>;
    std::unordered_map<const Node *, Meshes> meshes_[2]; // without, with texture coordinates
    // A build the walk asked for, done after it (finishBuilds): its problems wait in order.
    struct PendingBuild {
        const Node *geometry;
        bool textured;
        const std::string *file;
        vrml::DiagnosticList problems;
        Meshes meshes;
    };

    bool deferBuilds_ = true; // the first walk: builds wait for finishBuilds()
    std::deque<PendingBuild> pending_;
    std::unordered_map<const Node *, int> pendingByNode_[2];
    std::vector<std::pair<std::size_t, int>> pendingItems_; // item placeholder, its build
    std::unordered_map<const Node *, int> appearanceByNode_;
    std::map<std::vector<float>, int> appearanceByValue_;
    std::unordered_map<const Node *, int> textureByNode_;
    std::unordered_map<const Node *, Texture> decoded_; // PrepareOptions::decodedTextures
    std::unordered_map<std::string, TextureJob *> jobByUrl_;
    std::vector<std::unique_ptr<TextureJob>> jobs_;
    std::vector<std::pair<int, TextureJob *>> textureTargets_;
    std::array<TextureJob *, 6> panoramaJobs_{};
    std::unordered_set<const Node *> warned_;
    struct Found final : vrml::DiagnosticSink {
        explicit Found(PreparedScene &scene) : scene(scene) {}
        void report(vrml::Diagnostic d) override { scene.addDiagnostic(std::move(d)); }
        PreparedScene &scene;
    } found_{out_};
    std::unordered_set<std::string> refused_; // texture URLs already reported as refused
    std::size_t visits_ = 0;
    bool backgroundSeen_ = false, fogSeen_ = false, navSeen_ = false;

    static constexpr std::size_t kMaxVisits = 20'000'000;

    int baseIndex(const std::string &base)
    {
        for (std::size_t i = 0; i < out_.baseUrls.size(); ++i)
            if (out_.baseUrls[i] == base) return int(i);
        out_.baseUrls.push_back(base);
        return int(out_.baseUrls.size() - 1);
    }

    QMatrix4x4 world(const Ctx &c) const { return frameStatic_[std::size_t(c.frame)] * c.m; }

    void warn(const QString &message)
    {
        out_.addDiagnostic({{}, 0, 0, vrml::Diagnostic::Severity::Warning, message.toStdString()});
    }

    void warnTexture(const TextureJob &job)
    {
        QString urls;
        for (const auto &u : job.urls) urls += (urls.isEmpty() ? "" : ", ") + QString::fromStdString(u);
        warn(QStringLiteral("cannot load texture %1: %2").arg(urls, job.error));
    }

    static std::vector<float> key(const Appearance &a)
    {
        std::vector<float> k;
        for (const std::optional<Material> *side : {&a.material, &a.backMaterial}) {
            k.push_back(side->has_value() ? 1.0f : 0.0f);
            if (!*side) continue;
            const Material &m = **side;
            for (QVector3D v : {m.diffuseColor, m.specularColor, m.emissiveColor}) k.insert(k.end(), {v.x(), v.y(), v.z()});
            k.insert(k.end(), {m.ambientIntensity, m.shininess, m.transparency});
        }
        k.push_back(float(a.texture));
        k.push_back(a.textureModulates ? 1.0f : 0.0f);
        k.push_back(a.lineWidth);
        k.push_back(float(a.lineType));
        k.insert(k.end(), {a.multiTexture ? 1.0f : 0.0f, float(a.firstMode)});
        for (const TextureStage &t : a.moreStages) {
            k.insert(k.end(), {float(t.texture), float(t.mode)});
            k.insert(k.end(), t.transform.constData(), t.transform.constData() + 9);
        }
        k.insert(k.end(), a.textureTransform.constData(), a.textureTransform.constData() + 9);
        return k;
    }

    // A light's `global` field (X3D; its default keeps VRML97's rule in every world):
    // FALSE lights only their siblings and what is under them.
    static bool isGlobal(const Node &n)
    {
        switch (n.kind()) {
        case NodeKind::DirectionalLight: return n.sfBool(DirectionalLight::global);
        case NodeKind::PointLight: return n.sfBool(PointLight::global);
        case NodeKind::SpotLight: return n.sfBool(SpotLight::global);
        default: return false;
        }
    }
    static bool isLight(const Node &n)
    {
        return n.is(NodeKind::DirectionalLight) || n.is(NodeKind::PointLight) || n.is(NodeKind::SpotLight);
    }

    void scanLights(const std::vector<NodePtr> &children, Ctx &ctx)
    {
        std::vector<int> added;
        for (const NodePtr &p : children) {
            const Node *n = p ? p->concrete() : nullptr;
            if (!n || !isLight(*n) || isGlobal(*n)) continue;
            if (std::optional<Light> l = lightOf(*n, ctx)) {
                l->reach = Light::Reach::Scope;
                added.push_back(int(out_.lights.size()));
                out_.lights.push_back(*l);
            }
        }
        if (added.empty()) return;
        std::vector<int> scope = out_.scopes[std::size_t(ctx.scope)];
        scope.insert(scope.end(), added.begin(), added.end());
        ctx.scope = out_.addScope(std::move(scope));
    }

    // Grouping nodes are remembered as walked, so that a change frames cannot follow is seen.
    void watch(const NodePtr &reached, const Node &n)
    {
        const int field = watchedField(n);
        // An Inline's load (X3D) shows or hides what it read.
        if (field == vrml::kNoField && !n.is(NodeKind::Inline)) return;
        Watched w;
        w.node = std::shared_ptr<const Node>(reached, &n); // a PROTO's body lives as long as its instance
        w.version = n.version();
        w.framed = (n.is(NodeKind::Transform) || n.is(NodeKind::Switch)) && opt_.animated && opt_.animated(n);
        if (w.framed)
            for (const NodePtr &k : n.mfNode(FieldIndex(field))) w.children.push_back(k.get());
        if (n.is(NodeKind::Inline)) w.content = shownContent(n);
        out_.watched.push_back(std::move(w));
    }

    void children(const std::vector<NodePtr> &kids, Ctx ctx)
    {
        scanLights(kids, ctx);
        for (const NodePtr &k : kids)
            if (k) node(k, ctx);
    }

    void node(const NodePtr &reached, Ctx ctx)
    {
        const Node &n0 = *reached;
        if (++visits_ % 4096 == 0 && cancelled()) throw Cancelled{};
        if (visits_ == kMaxVisits)
            warn(QStringLiteral("the world expands to more than %1 nodes; the rest is not drawn").arg(kMaxVisits));
        if (visits_ >= kMaxVisits || ctx.depth > 1000) return;
        if (const std::string *b = contentBase(n0)) ctx.base = baseIndex(*b);
        const Node *np = n0.concrete();
        if (!np) return;
        const Node &n = *np;
        if (!path_.insert(&n).second) return; // a node containing itself
        ++ctx.depth;
        watch(reached, n);
        switch (n.kind()) {
        case NodeKind::Transform: {
            if (opt_.animated && opt_.animated(n)) {
                Frame f;
                f.kind = Frame::Kind::Animated;
                f.parent = ctx.frame;
                f.local = ctx.m;
                f.nodeTransform = transformMatrix(n);
                f.source = &n;
                ctx.frame = addFrame(f);
                ctx.m = QMatrix4x4{};
            } else {
                ctx.m = ctx.m * transformMatrix(n);
            }
            children(n.mfNode(Transform::children), ctx);
            break;
        }
        case NodeKind::Group: children(n.mfNode(Group::children), ctx); break;
        case NodeKind::StaticGroup: children(n.mfNode(vrml::StaticGroup::children), ctx); break;
        case NodeKind::ViewpointGroup:
            // X3D lists its viewpoints with the others; retainUserOffsets is not kept.
            ctx.listed = ctx.listed && n.sfBool(vrml::ViewpointGroup::displayed);
            if (ctx.listed && ctx.topLevel) {
                out_.viewpointGroups.push_back(
                    {QString::fromStdString(n.sfString(vrml::ViewpointGroup::description)), ctx.viewpointGroup});
                ctx.viewpointGroup = int(out_.viewpointGroups.size()) - 1;
            }
            children(n.mfNode(vrml::ViewpointGroup::children), ctx);
            break;
        case NodeKind::Anchor: children(n.mfNode(Anchor::children), ctx); break;
        case NodeKind::Collision: children(n.mfNode(Collision::children), ctx); break;
        case NodeKind::Switch: {
            // The chosen child is a child of the Switch's group for light scoping.
            const int which = vrml::switchChoice(n);
            const auto &choices = n.mfNode(Switch::choice);
            if (opt_.animated && opt_.animated(n)) {
                // Every choice, each in a frame the renderer shows while it is the chosen one.
                for (std::size_t i = 0; i < choices.size(); ++i) {
                    if (!choices[i]) continue;
                    Frame f;
                    f.kind = Frame::Kind::SwitchChoice;
                    f.parent = ctx.frame;
                    f.level = int(i);
                    f.choice = which;
                    f.source = &n;
                    Ctx c = ctx;
                    c.frame = addFrame(f);
                    children({choices[i]}, c);
                }
            } else if (which >= 0) {
                children({choices[std::size_t(which)]}, ctx);
            }
            break;
        }
        case NodeKind::LOD: {
            const auto &levels = n.mfNode(LOD::level);
            if (levels.empty()) break;
            Lod lod;
            lod.frame = ctx.frame;
            lod.center = vec(n.sfVec3f(LOD::center));
            lod.local = ctx.m;
            lod.range = n.mfFloat(LOD::range);
            lod.levels = int(levels.size());
            const int lodIndex = int(out_.lods.size());
            out_.lods.push_back(std::move(lod));
            for (std::size_t i = 0; i < levels.size(); ++i) {
                if (!levels[i]) continue;
                Frame f;
                f.kind = Frame::Kind::LodLevel;
                f.parent = ctx.frame;
                f.lod = lodIndex;
                f.level = int(i);
                f.source = &n;
                Ctx c = ctx;
                c.frame = addFrame(f);
                children({levels[i]}, c);
            }
            break;
        }
        case NodeKind::Billboard: {
            Frame f;
            f.kind = Frame::Kind::Billboard;
            f.parent = ctx.frame;
            f.local = ctx.m;
            f.axisOfRotation = vec(n.sfVec3f(Billboard::axisOfRotation));
            f.source = &n;
            ctx.frame = addFrame(f);
            ctx.m = QMatrix4x4{};
            children(n.mfNode(Billboard::children), ctx);
            break;
        }
        case NodeKind::Inline:
            if (const auto &s = shownContent(n)) {
                ctx.topLevel = false;
                ctx.textureModulates = s->texturesModulate();
                children(s->roots, ctx);
            }
            break;
        case NodeKind::Shape: shape(n, ctx); break;
        case NodeKind::DirectionalLight:
        case NodeKind::PointLight:
        case NodeKind::SpotLight: globalLight(n, ctx); break;
        case NodeKind::Viewpoint:
        case NodeKind::OrthoViewpoint:
            if (ctx.topLevel) viewpoint(n, ctx);
            break;
        case NodeKind::Background:
            if (ctx.topLevel && !backgroundSeen_) background(n, ctx);
            break;
        case NodeKind::Fog:
            if (ctx.topLevel && !fogSeen_) {
                fogSeen_ = true;
                Fog f;
                f.color = vec(n.sfColor(vrml::Fog::color));
                f.exponential = n.sfString(vrml::Fog::fogType) == "EXPONENTIAL";
                f.visibilityRange = std::max(0.0f, n.sfFloat(vrml::Fog::visibilityRange)) * lengthScale(world(ctx));
                out_.fog = f;
            }
            break;
        case NodeKind::NavigationInfo:
            if (ctx.topLevel && !navSeen_) {
                navSeen_ = true;
                NavigationInfo nav;
                nav.avatarSize = n.mfFloat(vrml::NavigationInfo::avatarSize);
                nav.headlight = n.sfBool(vrml::NavigationInfo::headlight);
                nav.speed = n.sfFloat(vrml::NavigationInfo::speed);
                nav.type.clear();
                for (const auto &t : n.mfString(vrml::NavigationInfo::type)) nav.type.push_back(QString::fromStdString(t));
                nav.visibilityLimit = n.sfFloat(vrml::NavigationInfo::visibilityLimit);
                out_.navigationInfo = nav;
            }
            break;
        default: break; // sensors, interpolators, scripts, sounds, WorldInfo: nothing to draw
        }
        path_.erase(&n);
    }

    int addFrame(const Frame &f)
    {
        frameStatic_.push_back(frameStatic_[std::size_t(f.parent)] * f.local * f.nodeTransform);
        out_.frames.push_back(f);
        return int(out_.frames.size() - 1);
    }

    static std::uint64_t nodeVersion(const Node *n) { return n ? n->version() : 0; }

    static std::uint64_t deepVersion(const Node &shape)
    {
        std::uint64_t v = shape.version();
        if (const Node *a = shape.sfNodeConcrete(Shape::appearance); a && a->is(NodeKind::Appearance)) {
            v += a->version() + nodeVersion(a->sfNodeConcrete(vrml::Appearance::material)) +
                 nodeVersion(a->sfNodeConcrete(vrml::Appearance::texture)) +
                 nodeVersion(a->sfNodeConcrete(vrml::Appearance::textureTransform));
        }
        if (const Node *g = shape.sfNodeConcrete(Shape::geometry)) v += geometryVersion(*g);
        return v;
    }

    const Meshes &meshFor(const Node &g, bool textured, const std::string &file)
    {
        auto &built = meshes_[textured];
        auto it = built.find(&g);
        if (it != built.end()) return it->second;
        vrml::DiagnosticAt at(found_, file, g.line, g.column);
        Meshes meshes = buildGeometryNode(g, opt_.tessellation, at, budget_, textured);
        return built.emplace(&g, std::move(meshes)).first->second;
    }

    // The pending build of the geometry node, or -1 when it is built already (or is Text,
    // which the font mesher makes on this thread).
    int pendingBuild(const Node &g, bool textured, const std::string &file)
    {
        if (!deferBuilds_ || meshes_[textured].count(&g)) return -1;
        if (const Node *c = g.concrete(); !c || c->is(NodeKind::Text)) return -1;
        auto [at, added] = pendingByNode_[textured].try_emplace(&g, int(pending_.size()));
        if (added) pending_.push_back({&g, textured, &file, {}, {}});
        return at->second;
    }

    // Array entries of a node and the nodes its SFNode fields hold: how much building it is.
    static std::size_t arrayEntries(const Node &n, int depth = 1)
    {
        std::size_t entries = 0;
        for (std::size_t i = 0; i < n.fieldCount(); ++i)
            std::visit(
                [&](const auto &v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, NodePtr>) {
                        if (v && depth > 0) entries += arrayEntries(*v, depth - 1);
                    } else if constexpr (requires { v.size(); v.begin(); } && !std::is_same_v<V, std::string>) {
                        entries += v.size();
                    }
                },
                n.get(FieldIndex(i)));
        return entries;
    }

public:
    // Builds what the walk left pending: small geometry one node per worker, big geometry
    // one node at a time (its builder splits it over the workers itself), then puts each
    // shape's meshes in its items' places, in the walk's order.
    void finishBuilds()
    {
        deferBuilds_ = false;
        if (pending_.empty()) return;
        std::exception_ptr failure;
        std::mutex failureMutex;
        auto build = [&](PendingBuild &b) {
            if (cancelled()) return;
            try {
                vrml::DiagnosticAt at(b.problems, *b.file, b.geometry->line, b.geometry->column);
                b.meshes = buildGeometryNode(*b.geometry, opt_.tessellation, at, budget_, b.textured);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        };
        constexpr std::size_t kOwnWorkers = std::size_t(1) << 18; // where the builders split
        std::vector<PendingBuild *> small;
        for (PendingBuild &b : pending_) {
            if (const Node *c = b.geometry->concrete(); c && arrayEntries(*c) >= kOwnWorkers) build(b);
            else small.push_back(&b);
        }
        if (!small.empty()) vrml::parallel::runWorkers(unsigned(small.size()), [&](unsigned w) { build(*small[w]); });
        if (failure) std::rethrow_exception(failure);
        if (cancelled()) throw Cancelled{};
        for (PendingBuild &b : pending_) {
            for (vrml::Diagnostic &d : b.problems.items) found_.report(std::move(d));
            meshes_[b.textured].emplace(b.geometry, std::move(b.meshes));
        }
        std::vector<DrawItem> items;
        items.reserve(out_.items.size() + pending_.size());
        std::size_t next = 0;
        for (std::size_t i = 0; i < out_.items.size(); ++i) {
            if (next < pendingItems_.size() && pendingItems_[next].first == i) {
                const PendingBuild &b = pending_[std::size_t(pendingItems_[next++].second)];
                for (const auto &mesh : meshes_[b.textured].at(b.geometry)) {
                    items.push_back(out_.items[i]);
                    items.back().mesh = mesh;
                }
                continue;
            }
            items.push_back(std::move(out_.items[i]));
        }
        out_.items = std::move(items);
        pending_.clear();
        pendingItems_.clear();
    }

private:
    void shape(const Node &s, const Ctx &ctx)
    {
        const Node *g = s.sfNodeConcrete(Shape::geometry);
        if (!g) return;
        const bool textured = shapeIsTextured(s);
        const std::string &file = out_.baseUrls[std::size_t(ctx.base)];
        const int pending = pendingBuild(*g, textured, file);
        const Meshes *meshes = pending < 0 ? &meshFor(*g, textured, file) : nullptr;
        if (meshes && meshes->empty()) return;
        DrawItem it;
        it.transform = ctx.m;
        it.frame = ctx.frame;
        it.scope = ctx.scope;
        it.appearance = appearanceFor(s.sfNodeConcrete(Shape::appearance), out_.baseUrls[std::size_t(ctx.base)],
                                      ctx.textureModulates);
        it.source = &s;
        it.version = deepVersion(s);
        it.base = ctx.base;
        it.textureModulates = ctx.textureModulates;
        if (!meshes) {
            pendingItems_.emplace_back(out_.items.size(), pending);
            out_.items.push_back(it);
            return;
        }
        for (const auto &mesh : *meshes) {
            it.mesh = mesh;
            out_.items.push_back(it);
        }
    }

    static Material material(const Node &m, FieldIndex diffuse, FieldIndex ambient, FieldIndex specular,
                             FieldIndex emissive, FieldIndex shininess, FieldIndex transparency)
    {
        Material mat;
        mat.diffuseColor = vec(m.sfColor(diffuse));
        mat.ambientIntensity = std::clamp(m.sfFloat(ambient), 0.0f, 1.0f);
        mat.specularColor = vec(m.sfColor(specular));
        mat.emissiveColor = vec(m.sfColor(emissive));
        mat.shininess = std::clamp(m.sfFloat(shininess), 0.0f, 1.0f);
        mat.transparency = std::clamp(m.sfFloat(transparency), 0.0f, 1.0f);
        return mat;
    }

    Appearance appearanceValue(const Node &a, const std::string &base, bool textureModulates)
    {
        Appearance ap;
        ap.textureModulates = textureModulates;
        if (const Node *m = a.sfNodeConcrete(vrml::Appearance::material); m && m->is(NodeKind::Material)) {
            using M = vrml::Material;
            ap.material = material(*m, M::diffuseColor, M::ambientIntensity, M::specularColor, M::emissiveColor,
                                   M::shininess, M::transparency);
        } else if (m && m->is(NodeKind::TwoSidedMaterial)) {
            // X3D: both sides lit (back faces with the reversed normal); the back's own
            // values only with separateBackColor.
            using T = vrml::TwoSidedMaterial;
            ap.material = material(*m, T::diffuseColor, T::ambientIntensity, T::specularColor, T::emissiveColor,
                                   T::shininess, T::transparency);
            if (m->sfBool(T::separateBackColor))
                ap.backMaterial = material(*m, T::backDiffuseColor, T::backAmbientIntensity, T::backSpecularColor,
                                           T::backEmissiveColor, T::backShininess, T::backTransparency);
        }
        // X3D LineProperties (ISO/IEC 19775-1 §12.4.3): the nominal width of one pixel times
        // the scale factor; 0 or less is the narrowest line. Line types past the five named
        // ones draw solid.
        if (const Node *l = a.sfNodeConcrete(vrml::Appearance::lineProperties);
            l && l->is(NodeKind::LineProperties) && l->sfBool(vrml::LineProperties::applied)) {
            if (const float scale = l->sfFloat(vrml::LineProperties::linewidthScaleFactor); scale > 1.0f)
                ap.lineWidth = std::min(scale, 64.0f);
            if (const int type = l->sfInt32(vrml::LineProperties::linetype); type >= 1 && type <= 5) ap.lineType = type;
        }
        const Node *texture = a.sfNodeConcrete(vrml::Appearance::texture);
        const Node *transform = a.sfNodeConcrete(vrml::Appearance::textureTransform);
        if (texture && texture->is(NodeKind::MultiTexture)) {
            multiTexture(ap, *texture, transform, base);
            return ap;
        }
        if (texture) ap.texture = textureFor(*texture, base);
        if (transform && transform->is(NodeKind::TextureTransform)) ap.textureTransform = textureTransformMatrix(*transform);
        return ap;
    }

    // X3D MultiTexture (ISO/IEC 19775-1 §18.4.3): up to kMaxTextureStages stages; a mode
    // missing is MODULATE, one not drawn here warns and modulates. Without a
    // MultiTextureTransform every stage's transform is the identity.
    void multiTexture(Appearance &ap, const Node &multi, const Node *transform, const std::string &base)
    {
        const auto &textures = multi.mfNode(vrml::MultiTexture::texture);
        const auto &modes = multi.mfString(vrml::MultiTexture::mode);
        const std::vector<vrml::NodePtr> *transforms =
            transform && transform->is(NodeKind::MultiTextureTransform)
                ? &transform->mfNode(vrml::MultiTextureTransform::textureTransform)
                : nullptr;
        std::vector<TextureStage> stages;
        for (std::size_t i = 0; i < textures.size() && stages.size() < geometry::kMaxTextureStages; ++i) {
            const Node *t = textures[i] ? textures[i]->concrete() : nullptr;
            TextureStage stage;
            stage.mode = i < modes.size() ? textureMode(modes[i]) : TextureMode::Modulate;
            // A stage without an image keeps its place: stage i reads coordinate set i.
            stage.texture = t ? textureFor(*t, base) : -1;
            const Node *tt = transforms && i < transforms->size() && (*transforms)[i] ? (*transforms)[i]->concrete() : nullptr;
            if (tt && tt->is(NodeKind::TextureTransform)) stage.transform = textureTransformMatrix(*tt);
            stages.push_back(stage);
        }
        if (stages.empty()) return;
        ap.multiTexture = true;
        ap.texture = stages.front().texture;
        ap.textureTransform = stages.front().transform;
        ap.firstMode = stages.front().mode;
        ap.moreStages.assign(stages.begin() + 1, stages.end());
    }

    TextureMode textureMode(const std::string &name)
    {
        static const std::pair<const char *, TextureMode> kModes[] = {
            {"MODULATE", TextureMode::Modulate},       {"REPLACE", TextureMode::Replace},
            {"MODULATE2X", TextureMode::Modulate2x},   {"MODULATE4X", TextureMode::Modulate4x},
            {"ADD", TextureMode::Add},                 {"ADDSIGNED", TextureMode::AddSigned},
            {"ADDSIGNED2X", TextureMode::AddSigned2x}, {"ADDSMOOTH", TextureMode::AddSmooth},
            {"SUBTRACT", TextureMode::Subtract},       {"SELECTARG1", TextureMode::SelectArg1},
            {"SELECTARG2", TextureMode::SelectArg2},   {"OFF", TextureMode::Off},
        };
        if (name.empty()) return TextureMode::Modulate;
        for (const auto &[n, mode] : kModes)
            if (name == n) return mode;
        // The problem list keeps one of each message: a mode warns once however often used.
        warn(QStringLiteral("MultiTexture mode \"%1\" is drawn as MODULATE").arg(QString::fromStdString(name)));
        return TextureMode::Modulate;
    }

    int insertAppearance(const Appearance &ap)
    {
        auto [it, inserted] = appearanceByValue_.try_emplace(key(ap), int(out_.appearances.size()));
        if (inserted) out_.appearances.push_back(ap);
        return it->second;
    }

    int appearanceFor(const Node *a, const std::string &base, bool textureModulates)
    {
        if (!a || !a->is(NodeKind::Appearance)) return 0;
        auto cached = appearanceByNode_.find(a);
        if (cached != appearanceByNode_.end()) return cached->second;
        const int index = insertAppearance(appearanceValue(*a, base, textureModulates));
        appearanceByNode_.emplace(a, index);
        return index;
    }

    TextureJob *jobFor(const std::vector<std::string> &urls, const std::string &base)
    {
        std::vector<std::string> resolved;
        for (const auto &u : urls) {
            if (u.empty()) continue;
            std::string full = resolveUrl(base, u);
            if (mayFollow(base, full)) {
                resolved.push_back(std::move(full));
            } else if (refused_.insert(full).second) {
                out_.addDiagnostic({{}, 0, 0, vrml::Diagnostic::Severity::Error, "texture: " + refusedReference(full)});
            }
        }
        if (resolved.empty()) return nullptr;
        std::string key;
        for (const auto &u : resolved) key += u + '\n';
        auto it = jobByUrl_.find(key);
        if (it != jobByUrl_.end()) return it->second;
        jobs_.push_back(std::make_unique<TextureJob>());
        jobs_.back()->urls = std::move(resolved);
        jobByUrl_.emplace(key, jobs_.back().get());
        return jobs_.back().get();
    }

    int textureFor(const Node &t, const std::string &base)
    {
        auto cached = textureByNode_.find(&t);
        if (cached != textureByNode_.end()) return cached->second;
        if (auto done = decoded_.find(&t); done != decoded_.end()) {
            const int index = int(out_.textures.size());
            out_.textures.push_back(done->second);
            textureByNode_.emplace(&t, index);
            return index;
        }
        int index = -1;
        switch (t.kind()) {
        case NodeKind::ImageTexture:
            if (TextureJob *job = jobFor(t.mfString(ImageTexture::url), base)) {
                index = int(out_.textures.size());
                out_.textures.push_back(Texture{nullptr, t.sfBool(ImageTexture::repeatS), t.sfBool(ImageTexture::repeatT),
                                                &t, t.version()});
                textureTargets_.emplace_back(index, job);
            }
            break;
        case NodeKind::PixelTexture: {
            const Image &img = t.sfImage(PixelTexture::image);
            if (img.width <= 0 || img.height <= 0) break; // the default 0 0 0 image: no texture
            QString error;
            auto tex = textureFromSFImage(img.width, img.height, img.components, img.pixels, &error);
            if (!tex) {
                warn(error);
                break;
            }
            index = int(out_.textures.size());
            out_.textures.push_back(Texture{std::move(tex), t.sfBool(PixelTexture::repeatS),
                                            t.sfBool(PixelTexture::repeatT), &t, t.version()});
            break;
        }
        case NodeKind::MovieTexture:
            // Its frames come from the viewer's player as the movie runs (Renderer::setTextureFrame).
            index = int(out_.textures.size());
            out_.textures.push_back(Texture{nullptr, t.sfBool(MovieTexture::repeatS), t.sfBool(MovieTexture::repeatT),
                                            &t, t.version()});
            break;
        default: break;
        }
        textureByNode_.emplace(&t, index);
        return index;
    }

    // Any light in world coordinates; nullopt when it is off.
    std::optional<Light> lightOf(const Node &n, const Ctx &ctx)
    {
        const QMatrix4x4 w = world(ctx);
        Light l;
        if (n.is(NodeKind::DirectionalLight)) {
            if (!n.sfBool(DirectionalLight::on)) return std::nullopt;
            l.type = Light::Type::Directional;
            l.color = vec(n.sfColor(DirectionalLight::color));
            l.intensity = std::clamp(n.sfFloat(DirectionalLight::intensity), 0.0f, 1.0f);
            l.ambientIntensity = std::clamp(n.sfFloat(DirectionalLight::ambientIntensity), 0.0f, 1.0f);
            QVector3D d = w.mapVector(vec(n.sfVec3f(DirectionalLight::direction)));
            l.direction = d.lengthSquared() > 0 ? d.normalized() : QVector3D(0, 0, -1);
            l.source = &n;
            return l;
        }
        const bool spot = n.is(NodeKind::SpotLight);
        auto f = [spot](FieldIndex s, FieldIndex p) { return spot ? s : p; };
        if (!n.sfBool(f(SpotLight::on, PointLight::on))) return std::nullopt;
        l.type = spot ? Light::Type::Spot : Light::Type::Point;
        l.color = vec(n.sfColor(f(SpotLight::color, PointLight::color)));
        l.intensity = std::clamp(n.sfFloat(f(SpotLight::intensity, PointLight::intensity)), 0.0f, 1.0f);
        l.ambientIntensity = std::clamp(n.sfFloat(f(SpotLight::ambientIntensity, PointLight::ambientIntensity)), 0.0f, 1.0f);
        l.location = w.map(vec(n.sfVec3f(f(SpotLight::location, PointLight::location))));
        l.attenuation = vec(n.sfVec3f(f(SpotLight::attenuation, PointLight::attenuation)));
        l.radius = std::max(0.0f, n.sfFloat(f(SpotLight::radius, PointLight::radius))) * lengthScale(w);
        if (spot) {
            QVector3D d = w.mapVector(vec(n.sfVec3f(SpotLight::direction)));
            l.direction = d.lengthSquared() > 0 ? d.normalized() : QVector3D(0, 0, -1);
            l.beamWidth = n.sfFloat(SpotLight::beamWidth);
            l.cutOffAngle = n.sfFloat(SpotLight::cutOffAngle);
        }
        l.source = &n;
        return l;
    }

    // Global lights (scoped ones come from scanLights).
    void globalLight(const Node &n, const Ctx &ctx)
    {
        if (!isGlobal(n)) return;
        if (std::optional<Light> l = lightOf(n, ctx)) {
            l->reach = Light::Reach::World;
            out_.lights.push_back(*l);
        }
    }

    void viewpoint(const Node &n, const Ctx &ctx)
    {
        const QMatrix4x4 w = world(ctx);
        Viewpoint vp;
        vp.position = w.map(vec(n.sfVec3f(vrml::Viewpoint::position)));
        vp.orientation = (rotationOf(w) * quaternion(n.sfRotation(vrml::Viewpoint::orientation))).normalized();
        if (n.is(NodeKind::OrthoViewpoint)) { // its other fields stand where Viewpoint's do
            vp.orthographic = true;
            const std::vector<float> &e = n.mfFloat(vrml::OrthoViewpoint::fieldOfView);
            if (e.size() >= 4 && e[2] > e[0] && e[3] > e[1]) vp.extent = QVector4D(e[0], e[1], e[2], e[3]);
            vp.extent *= lengthScale(w);
        } else {
            vp.fieldOfView = n.sfFloat(vrml::Viewpoint::fieldOfView);
            if (!(vp.fieldOfView > 0.0f && vp.fieldOfView < float(M_PI))) vp.fieldOfView = 0.785398f;
        }
        vp.jump = n.sfBool(vrml::Viewpoint::jump);
        vp.listed = ctx.listed;
        vp.group = ctx.viewpointGroup;
        vp.description = QString::fromStdString(n.sfString(vrml::Viewpoint::description));
        vp.source = &n;
        out_.viewpoints.push_back(vp);
    }

    void background(const Node &n, const Ctx &ctx)
    {
        backgroundSeen_ = true;
        Background bg;
        bg.skyColor.clear();
        for (const ColorRGB &c : n.mfColor(vrml::Background::skyColor)) bg.skyColor.push_back(vec(c));
        bg.skyAngle = n.mfFloat(vrml::Background::skyAngle);
        for (const ColorRGB &c : n.mfColor(vrml::Background::groundColor)) bg.groundColor.push_back(vec(c));
        bg.groundAngle = n.mfFloat(vrml::Background::groundAngle);
        QMatrix4x4 rot;
        rot.rotate(rotationOf(world(ctx)));
        bg.rotation = rot;
        const std::string &base = out_.baseUrls[std::size_t(ctx.base)];
        const FieldIndex faces[6] = {vrml::Background::frontUrl, vrml::Background::backUrl, vrml::Background::leftUrl,
                                     vrml::Background::rightUrl, vrml::Background::topUrl, vrml::Background::bottomUrl};
        for (std::size_t f = 0; f < 6; ++f) panoramaJobs_[f] = jobFor(n.mfString(faces[f]), base);
        out_.background = std::move(bg);
    }
};

} // namespace

std::shared_ptr<PreparedScene> prepareScene(const Scene &scene, const PrepareOptions &options)
{
    auto out = std::make_shared<PreparedScene>();
    Preparer p(*out, options);
    p.useBudget(scene.budget.get());
    try {
        if (options.progress) options.progress(0, QStringLiteral("Building shapes"));
        p.walkRoots(scene.roots, scene.url, scene.texturesModulate());
        p.finishBuilds();
        p.decodeTextures();
        p.finishBounds();
        if (options.buildBatches) {
            if (options.progress) options.progress(90, QStringLiteral("Merging shapes"));
            buildBatches(*out);
        }
        if (p.cancelled()) return nullptr;
        if (options.progress) options.progress(100, QStringLiteral("Ready"));
    } catch (const Cancelled &) {
        return nullptr;
    }
    return out;
}

bool structureChanged(PreparedScene &prepared, std::vector<const Node *> &moved)
{
    bool changed = false;
    for (Watched &w : prepared.watched) {
        const Node &n = *w.node;
        if (n.version() == w.version) continue;
        w.version = n.version();
        if (n.is(NodeKind::Inline)) {
            if (shownContent(n) == w.content) continue;
            w.content = shownContent(n);
        } else if (w.framed) {
            const auto &kids = n.mfNode(FieldIndex(watchedField(n)));
            if (std::equal(kids.begin(), kids.end(), w.children.begin(), w.children.end(),
                           [](const NodePtr &a, const Node *b) { return a.get() == b; }))
                continue; // moved or turned: its frames follow
        } else if (n.is(NodeKind::Transform) || n.is(NodeKind::Switch)) {
            moved.push_back(&n);
        }
        changed = true;
    }
    return changed;
}

std::vector<int> refreshChangedItems(PreparedScene &prepared, const PrepareOptions &options)
{
    // Items of one Shape instance: same source and transform chain, listed together.
    std::vector<std::vector<int>> groups;
    for (std::size_t i = 0; i < prepared.items.size(); ++i) {
        const DrawItem &it = prepared.items[i];
        if (!groups.empty()) {
            const DrawItem &prev = prepared.items[std::size_t(groups.back().back())];
            if (prev.source == it.source && prev.transform == it.transform && prev.frame == it.frame) {
                groups.back().push_back(int(i));
                continue;
            }
        }
        groups.push_back({int(i)});
    }
    std::vector<int> appearanceUse(prepared.appearances.size(), 0);
    for (const DrawItem &it : prepared.items) ++appearanceUse[std::size_t(it.appearance)];
    Preparer p(prepared, options);
    std::vector<int> changed;
    try {
        for (const auto &g : groups)
            for (int i : p.refresh(g, appearanceUse)) changed.push_back(i);
        p.decodeTextures();
    } catch (const Cancelled &) {
    }
    return changed;
}

} // namespace vistaro::render
