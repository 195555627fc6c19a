// Frame rate of merged small shapes against the same triangles in one buffer, and the time
// from a large prepared mesh to its first frame. Prints numbers; run under Xvfb.
#include "render/detail/Batcher.h"
#include "render/OffscreenRenderer.h"
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <string>

using namespace vistaro;
using namespace vistaro::render;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Unit box with flat normals: 24 vertices, 12 triangles.
geometry::Mesh box(float s)
{
    geometry::Mesh m;
    const float h = s / 2;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // u and v span each face and are chosen so that u × v equals the face normal: for +x, (0,0,-1)
    // × (0,1,0) = (1,0,0). That makes the corner order below counter-clockwise seen from outside;
    // negating one of these vectors would turn its face inwards.
    const float u[6][3] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {-1, 0, 0}};
    const float v[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    for (int f = 0; f < 6; ++f) {
        // Read before the face's four corners are added, so it is the number of the first of them:
        // the third face starts at 8 and gets the triangles 8 9 10 and 8 10 11.
        auto base = std::uint32_t(m.vertexCount());
        const float c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (auto &k : c) {
            for (int a = 0; a < 3; ++a) m.positions.push_back((n[f][a] + k[0] * u[f][a] + k[1] * v[f][a]) * h);
            m.normals.insert(m.normals.end(), n[f], n[f] + 3);
            m.texCoords.insert(m.texCoords.end(), {(k[0] + 1) / 2, (k[1] + 1) / 2});
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
    }
    m.bounds.extend(-h, -h, -h);
    m.bounds.extend(h, h, h);
    return m;
}

constexpr int kGrid = 200; // 200 x 100 = 20 000 boxes
constexpr int kRows = 100;

// Boxes go row by row, kGrid to a row, with centres 2 apart, so unit boxes leave a gap of 1. x
// runs from -200 to 198 and y from -100 to 98; box 201 is column 1 of row 1 and lands at (-198,
// -98, 0).
QMatrix4x4 placement(int i)
{
    QMatrix4x4 t;
    t.translate(float(i % kGrid) * 2.0f - kGrid, float(i / kGrid) * 2.0f - kRows, 0.0f);
    return t;
}

// The items share one mesh object and differ only in transform and appearance, so merging has to
// write out the box 20 000 times. With 16 appearances each one gets 1250 boxes, scattered over the
// whole grid because neighbours in a row take different ones.
std::shared_ptr<PreparedScene> boxesAsItems(int appearances)
{
    auto scene = std::make_shared<PreparedScene>();
    for (int a = 0; a < appearances; ++a) {
        Appearance ap;
        Material m;
        // The colours repeat after 15 entries, so entry 15 looks like entry 0. It still gets a
        // batch of its own, because batches are keyed by appearance index and not by content.
        m.diffuseColor = QVector3D(float(a % 3) / 2, float(a % 5) / 4, 0.5f);
        ap.material = m;
        scene->appearances.push_back(ap);
    }
    auto mesh = std::make_shared<const geometry::Mesh>(box(1.0f));
    for (int i = 0; i < kGrid * kRows; ++i) {
        DrawItem it;
        it.mesh = mesh;
        it.transform = placement(i);
        it.appearance = 1 + i % appearances;
        scene->items.push_back(it);
    }
    return scene;
}

// colours: 0 none, 3 a colour per vertex, 4 with an alpha (X3D ColorRGBA) of `alpha`.
std::shared_ptr<PreparedScene> boxesAsOneMesh(int colours = 0, float alpha = 1.0f)
{
    auto scene = std::make_shared<PreparedScene>();
    Appearance ap;
    ap.material = Material{};
    scene->appearances.push_back(ap);
    const geometry::Mesh one = box(1.0f);
    auto all = std::make_shared<geometry::Mesh>();
    for (int i = 0; i < kGrid * kRows; ++i) {
        QMatrix4x4 t = placement(i);
        auto base = std::uint32_t(all->vertexCount());
        for (std::size_t v = 0; v < one.vertexCount(); ++v) {
            QVector3D p = t.map(QVector3D(one.positions[3 * v], one.positions[3 * v + 1], one.positions[3 * v + 2]));
            all->positions.insert(all->positions.end(), {p.x(), p.y(), p.z()});
            all->bounds.extend(p.x(), p.y(), p.z());
        }
        // Placement only translates, so the unit box's normals can be copied as they are; boxes
        // that were also turned would need them transformed here.
        all->normals.insert(all->normals.end(), one.normals.begin(), one.normals.end());
        all->texCoords.insert(all->texCoords.end(), one.texCoords.begin(), one.texCoords.end());
        for (std::uint32_t idx : one.indices) all->indices.push_back(base + idx);
        // With colours at 0 the loop ends before its first pass and the colour array stays empty.
        // hasVertexColors then answers no, whatever colorComponents is set to below.
        for (std::size_t v = 0; colours && v < one.vertexCount(); ++v) {
            all->colors.insert(all->colors.end(), {float(i % 7) / 6, float(v % 3) / 2, 0.5f});
            if (colours == 4) all->colors.push_back(alpha);
        }
    }
    all->colorComponents = std::uint8_t(colours == 4 ? 4 : 3);
    DrawItem it;
    it.mesh = all;
    it.appearance = 1;
    scene->items.push_back(it);
    return scene;
}

Camera overview()
{
    Camera c;
    c.position = QVector3D(0, 0, 400); // the whole grid in view
    c.zNear = 1;
    c.zFar = 1000;
    return c;
}

// Draws until both limits are met, minSeconds and 5 frames. A scene that takes 2 s a frame is thus
// timed over 10 s even when minSeconds is 1, and gives 0.5. The draw before the clock starts keeps
// one-off work after a scene change out of the rate.
double framesPerSecond(OffscreenRenderer &r, const Camera &camera, double minSeconds, RenderStats *stats)
{
    r.draw(camera); // warm up
    int frames = 0;
    auto start = Clock::now();
    while (seconds(start, Clock::now()) < minSeconds || frames < 5) {
        r.draw(camera);
        ++frames;
    }
    if (stats) *stats = r.renderer().stats();
    return frames / seconds(start, Clock::now());
}

void boxesBench(OffscreenRenderer &r, double minSeconds, int rounds)
{
    // The machine is shared and llvmpipe uses every core: configurations take turns and each
    // reports its best round.
    struct Config {
        const char *name;
        std::shared_ptr<PreparedScene> scene;
        Camera camera;
        double best = 0;
        RenderStats stats;
        double mergeMs = 0;
    };
    std::vector<Config> configs;
    configs.push_back({"one buffer (240 000 triangles)", boxesAsOneMesh(), overview(), 0, {}, 0});
    configs.push_back({"one buffer, rgb colours", boxesAsOneMesh(3), overview(), 0, {}, 0});
    // The two rgba cases differ in alpha alone. At 1 every vertex is found opaque and the batch
    // stays an opaque one; at .5 it becomes transparent, so the pair shows what blending costs.
    configs.push_back({"one buffer, rgba colours, alpha 1", boxesAsOneMesh(4), overview(), 0, {}, 0});
    configs.push_back({"one buffer, rgba colours, alpha .5", boxesAsOneMesh(4, 0.5f), overview(), 0, {}, 0});
    for (int appearances : {1, 16}) {
        auto t0 = Clock::now();
        auto scene = boxesAsItems(appearances);
        buildBatches(*scene);
        const double ms = seconds(t0, Clock::now()) * 1e3;
        configs.push_back({appearances == 1 ? "20000 boxes, 1 appearance" : "20000 boxes, 16 appearances", scene,
                           overview(), 0, {}, ms});
    }
    Camera side = overview();
    // Moved right and closer than the overview, so that part of the grid leaves the view and
    // culling has something to drop.
    side.position = QVector3D(150, 0, 120);
    configs.push_back({"20000 boxes, half in view", boxesAsItems(1), side, 0, {}, 0});
    for (int round = 0; round < rounds; ++round) {
        for (Config &c : configs) {
            r.setScene(c.scene);
            RenderStats s;
            const double fps = framesPerSecond(r, c.camera, minSeconds, &s);
            // The counts are replaced together with the rate, so a printed line describes one and
            // the same round.
            if (fps > c.best) c.best = fps, c.stats = s;
        }
    }
    // Ratios are taken against the first configuration, so the plain single buffer has to stay at
    // index 0. If it reaches 60 frames/s and another 48, the other prints 0.80.
    const double base = configs[0].best;
    for (const Config &c : configs)
        std::printf("%-32s %7.1f frames/s  ratio %.2f  (%zu batches, %zu draw calls, %zu items drawn, %zu culled%s)\n",
                    c.name, c.best, c.best / base, c.scene->batches.size(), c.stats.drawCalls, c.stats.itemsDrawn,
                    c.stats.itemsCulled,
                    c.mergeMs > 0 ? qPrintable(QStringLiteral("; merged in %1 ms").arg(c.mergeMs, 0, 'f', 0)) : "");
}

// A grid surface of about 2 million triangles as one mesh: merge + upload + first frame.
void bigMeshBench(OffscreenRenderer &r)
{
    const int n = 1000; // (n-1)^2 * 2 = 1.99 M triangles
    auto mesh = std::make_shared<geometry::Mesh>();
    mesh->positions.reserve(std::size_t(n) * n * 3);
    for (int z = 0; z < n; ++z)
        for (int x = 0; x < n; ++x) {
            float h = std::sin(x * 0.05f) * std::cos(z * 0.05f);
            mesh->positions.insert(mesh->positions.end(), {float(x) / n * 10 - 5, h, float(z) / n * 10 - 5});
            mesh->normals.insert(mesh->normals.end(), {0, 1, 0});
            mesh->bounds.extend(float(x) / n * 10 - 5, h, float(z) / n * 10 - 5);
        }
    for (int z = 0; z + 1 < n; ++z)
        for (int x = 0; x + 1 < n; ++x) {
            // a and b are neighbours in x, and c and d lie one row further in z. The first cell
            // gives 0 1000 1 and 1 1000 1001, both counter-clockwise seen from above, where the
            // camera is.
            std::uint32_t a = std::uint32_t(z * n + x), b = a + 1, c = a + std::uint32_t(n), d = c + 1;
            mesh->indices.insert(mesh->indices.end(), {a, c, b, b, c, d});
        }
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(Appearance{Material{}, -1, {}, {}});
    DrawItem it;
    it.mesh = mesh;
    it.appearance = 1;
    scene->items.push_back(it);
    Camera c;
    c.position = QVector3D(0, 8, 8);
    // Tilted 45 degrees down from (0, 8, 8), the view passes through the middle of the surface.
    c.orientation = QQuaternion::fromAxisAndAngle(1, 0, 0, -45);
    auto t0 = Clock::now();
    // Merged here, ahead of setScene, so that its time can be told apart from the upload.
    buildBatches(*scene);
    auto t1 = Clock::now();
    r.setScene(scene);
    auto t2 = Clock::now();
    r.draw(c);
    auto t3 = Clock::now();
    // The same view once more: what the first frame took beyond this one is one-off cost.
    r.draw(c);
    auto t4 = Clock::now();
    std::printf("2M-triangle mesh : merge %.0f ms, upload %.0f ms, first frame %.0f ms, total %.0f ms; next frame %.0f ms "
                "(%zu triangles)\n",
                seconds(t0, t1) * 1e3, seconds(t1, t2) * 1e3, seconds(t2, t3) * 1e3, seconds(t0, t3) * 1e3,
                seconds(t3, t4) * 1e3, r.renderer().stats().triangles);
}

// The same 20 000 boxes as a VRML world: read, prepare, upload, first frame.
void worldBench(OffscreenRenderer &r)
{
    // The shape that defines B is itself the first box, standing untransformed at the origin. The
    // loop therefore starts at 1 and adds 19 999 uses to reach 20 000.
    std::string text = "#VRML V2.0 utf8\nDEF B Shape { appearance Appearance { material Material {} } geometry Box { size 1 1 1 } }\n";
    for (int i = 1; i < kGrid * kRows; ++i) {
        QMatrix4x4 t = placement(i);
        text += "Transform { translation " + std::to_string(t(0, 3)) + " " + std::to_string(t(1, 3)) + " 0 children USE B }\n";
    }
    auto t0 = Clock::now();
    auto scene = vrml::readString(text, "bench.wrl");
    auto t1 = Clock::now();
    auto prepared = prepareScene(*scene);
    auto t2 = Clock::now();
    r.setScene(prepared);
    r.draw(overview());
    auto t3 = Clock::now();
    std::printf("20000-box world  : read %.0f ms, prepare %.0f ms, upload + first frame %.0f ms (%zu batches)\n",
                seconds(t0, t1) * 1e3, seconds(t1, t2) * 1e3, seconds(t2, t3) * 1e3, prepared->batches.size());
}

} // namespace

// Takes the seconds per measurement and the number of rounds, 1 and 5 by default. Seven
// configurations then need at least 35 s before the two load benches start. Text that is not a
// number reads as 0 seconds, which leaves the five-frame minimum in charge.
int main(int argc, char **argv)
{
    // Qt's GUI classes need a live application object. Declared before the renderer, it is also
    // destroyed after it.
    QGuiApplication app(argc, argv);
    const double minSeconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    OffscreenRenderer r;
    QString error;
    if (!r.create(QSize(800, 600), &error)) {
        std::fprintf(stderr, "render_bench: %s\n", qPrintable(error));
        return 1;
    }
    boxesBench(r, minSeconds, rounds);
    bigMeshBench(r);
    worldBench(r);
    return 0;
}
