// VRML 1.0: a syntax pass builds the 1.0 node tree (values in the scene model's types,
// numbers through the classic reader's value parser), then a traversal with the 1.0
// state emits VRML97 nodes.
//
// How the 1.0 semantics land in the scene model:
// - Separator → Group (WWWAnchor → Anchor); transforms accumulate as a matrix inside it,
//   and what follows a change is put under one Transform holding the whole accumulated
//   matrix, so a long run of transform nodes never deepens the tree.
// - Group, Switch and TransformSeparator do not end the state: their children are
//   walked in place (Switch's choice is fixed, VRML 1.0 having no events).
// - LOD levels become the levels of a VRML97 LOD, each read as a Separator.
// - A DirectionalLight lights what follows it up to the end of its Separator: it opens a
//   Group there holding the light (its direction already transformed) and the rest.
//   Point and spot lights have no scope in VRML97: they light the whole world.
// - A USE walks the named node again with the state of that place; a Separator met
//   again with the same incoming state is shared instead of emitted twice.
#include "vrml/detail/Vrml1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace vistaro::vrml {

namespace {

using Severity = Diagnostic::Severity;

// -- the 1.0 node types ------------------------------------------------------------------

// 1.0 field types; numbers and strings go to the classic parser as the matching type.
enum class T1 : std::uint8_t {
    Bool, Float, Long, Vec2, Vec3, Color, Rotation, String, Enum, BitMask, Matrix, Image,
    MFloat, MLong, MVec2, MVec3, MColor, MString,
};

// The type chooses how value() reads the field. Node1::fields copies the name as a view and not
// its characters, so the text behind it must live as long as the tree.
struct FieldDef {
    std::string_view name; // static, or a view of the world's text
    T1 type;
};

enum class K1 : std::uint8_t {
    Unknown, AsciiText, Cone, Coordinate3, Cube, Cylinder, DirectionalLight, FontStyle, Group, IndexedFaceSet,
    IndexedLineSet, Info, LOD, Material, MaterialBinding, MatrixTransform, Normal, NormalBinding,
    OrthographicCamera, PerspectiveCamera, PointLight, PointSet, Rotation, Scale, Separator, ShapeHints, Sphere,
    SpotLight, Switch, Texture2, Texture2Transform, TextureCoordinate2, Transform, TransformSeparator,
    Translation, WWWAnchor, WWWInline,
};

// A row of the table of known nodes. The field list decides which words in a node's body are read
// as values. The group flag decides just whether nested nodes draw a warning; which children are
// visited later is chosen by kind in walk().
struct NodeDef {
    const char *name;
    K1 kind;
    std::vector<FieldDef> fields;
    bool group = false; // takes child nodes
};

const std::vector<NodeDef> &nodeDefs()
{
    using enum T1;
    // Built on the first call and left unchanged after that, so pointers to its rows stay valid in
    // findDef and Node1::def. A field that is missing here is reported as unknown and its value
    // skipped. Enum and BitMask words are not checked against a list of allowed words while
    // reading; the conversion compares them with the words it knows.
    static const std::vector<NodeDef> defs = {
        {"AsciiText", K1::AsciiText, {{"string", MString}, {"spacing", Float}, {"justification", Enum}, {"width", MFloat}}},
        {"Cone", K1::Cone, {{"parts", BitMask}, {"bottomRadius", Float}, {"height", Float}}},
        {"Coordinate3", K1::Coordinate3, {{"point", MVec3}}},
        {"Cube", K1::Cube, {{"width", Float}, {"height", Float}, {"depth", Float}}},
        {"Cylinder", K1::Cylinder, {{"parts", BitMask}, {"radius", Float}, {"height", Float}}},
        {"DirectionalLight", K1::DirectionalLight, {{"on", Bool}, {"intensity", Float}, {"color", Color}, {"direction", Vec3}}},
        {"FontStyle", K1::FontStyle, {{"size", Float}, {"family", Enum}, {"style", BitMask}}},
        {"Group", K1::Group, {}, true},
        {"IndexedFaceSet", K1::IndexedFaceSet,
         {{"coordIndex", MLong}, {"materialIndex", MLong}, {"normalIndex", MLong}, {"textureCoordIndex", MLong}}},
        {"IndexedLineSet", K1::IndexedLineSet,
         {{"coordIndex", MLong}, {"materialIndex", MLong}, {"normalIndex", MLong}, {"textureCoordIndex", MLong}}},
        {"Info", K1::Info, {{"string", String}}},
        {"LOD", K1::LOD, {{"range", MFloat}, {"center", Vec3}}, true},
        {"Material", K1::Material,
         {{"ambientColor", MColor}, {"diffuseColor", MColor}, {"specularColor", MColor}, {"emissiveColor", MColor},
          {"shininess", MFloat}, {"transparency", MFloat}}},
        {"MaterialBinding", K1::MaterialBinding, {{"value", Enum}}},
        {"MatrixTransform", K1::MatrixTransform, {{"matrix", Matrix}}},
        {"Normal", K1::Normal, {{"vector", MVec3}}},
        {"NormalBinding", K1::NormalBinding, {{"value", Enum}}},
        {"OrthographicCamera", K1::OrthographicCamera,
         {{"position", Vec3}, {"orientation", Rotation}, {"focalDistance", Float}, {"height", Float}}},
        {"PerspectiveCamera", K1::PerspectiveCamera,
         {{"position", Vec3}, {"orientation", Rotation}, {"focalDistance", Float}, {"heightAngle", Float}}},
        {"PointLight", K1::PointLight, {{"on", Bool}, {"intensity", Float}, {"color", Color}, {"location", Vec3}}},
        {"PointSet", K1::PointSet, {{"startIndex", Long}, {"numPoints", Long}}},
        {"Rotation", K1::Rotation, {{"rotation", Rotation}}},
        {"Scale", K1::Scale, {{"scaleFactor", Vec3}}},
        {"Separator", K1::Separator, {{"renderCulling", Enum}}, true},
        {"ShapeHints", K1::ShapeHints,
         {{"vertexOrdering", Enum}, {"shapeType", Enum}, {"faceType", Enum}, {"creaseAngle", Float}}},
        {"Sphere", K1::Sphere, {{"radius", Float}}},
        {"SpotLight", K1::SpotLight,
         {{"on", Bool}, {"intensity", Float}, {"color", Color}, {"location", Vec3}, {"direction", Vec3},
          {"dropOffRate", Float}, {"cutOffAngle", Float}}},
        {"Switch", K1::Switch, {{"whichChild", Long}}, true},
        {"Texture2", K1::Texture2, {{"filename", String}, {"image", Image}, {"wrapS", Enum}, {"wrapT", Enum}}},
        {"Texture2Transform", K1::Texture2Transform,
         {{"translation", Vec2}, {"rotation", Float}, {"scaleFactor", Vec2}, {"center", Vec2}}},
        {"TextureCoordinate2", K1::TextureCoordinate2, {{"point", MVec2}}},
        {"Transform", K1::Transform,
         {{"translation", Vec3}, {"rotation", Rotation}, {"scaleFactor", Vec3}, {"scaleOrientation", Rotation},
          {"center", Vec3}}},
        {"TransformSeparator", K1::TransformSeparator, {}, true},
        {"Translation", K1::Translation, {{"translation", Vec3}}},
        {"WWWAnchor", K1::WWWAnchor, {{"name", String}, {"description", String}, {"map", Enum}}, true},
        {"WWWInline", K1::WWWInline, {{"name", String}, {"bboxSize", Vec3}, {"bboxCenter", Vec3}}},
    };
    return defs;
}

const NodeDef *findDef(std::string_view name)
{
    // The keys are views of string literals and the values point into the static table, so both
    // live as long as the map. A name that is not found gives null, which makes the node Unknown
    // unless its isA list leads to a known one.
    static const auto byName = [] {
        std::unordered_map<std::string_view, const NodeDef *> m;
        for (const NodeDef &d : nodeDefs()) m.emplace(d.name, &d);
        return m;
    }();
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

bool parseT1(std::string_view name, T1 &out)
{
    // Type names a self-described node may use. The newer spellings SFInt32 and MFInt32 map to the
    // same types as SFLong and MFLong. out is written only on success, so the caller must test the
    // result before using it.
    static const std::pair<std::string_view, T1> names[] = {
        {"SFBool", T1::Bool},       {"SFFloat", T1::Float},     {"SFLong", T1::Long},       {"SFInt32", T1::Long},
        {"SFVec2f", T1::Vec2},      {"SFVec3f", T1::Vec3},      {"SFColor", T1::Color},     {"SFRotation", T1::Rotation},
        {"SFString", T1::String},   {"SFEnum", T1::Enum},       {"SFBitMask", T1::BitMask}, {"SFMatrix", T1::Matrix},
        {"SFImage", T1::Image},     {"MFFloat", T1::MFloat},    {"MFLong", T1::MLong},      {"MFInt32", T1::MLong},
        {"MFVec2f", T1::MVec2},     {"MFVec3f", T1::MVec3},     {"MFColor", T1::MColor},    {"MFString", T1::MString},
    };
    for (const auto &[n, t] : names)
        if (n == name) return (out = t), true;
    return false;
}

// The scene-model type a 1.0 value is parsed as (enums and bit masks are kept as words).
FieldType modelType(T1 t)
{
    // value() deals with Bool, Enum, BitMask, String, Image, MString and Matrix itself before it
    // asks here, so it depends on this mapping just for the remaining number types. A new 1.0 type
    // needs an entry here and in componentsOf, or a case of its own in value().
    switch (t) {
    case T1::Bool: return FieldType::SFBool;
    case T1::Float: return FieldType::SFFloat;
    case T1::Long: return FieldType::SFInt32;
    case T1::Vec2: return FieldType::SFVec2f;
    case T1::Vec3: return FieldType::SFVec3f;
    case T1::Color: return FieldType::SFColor;
    case T1::Rotation: return FieldType::SFRotation;
    case T1::String: case T1::Enum: case T1::BitMask: return FieldType::SFString;
    case T1::Matrix: case T1::MFloat: return FieldType::MFFloat;
    case T1::Image: return FieldType::SFImage;
    case T1::MLong: return FieldType::MFInt32;
    case T1::MVec2: return FieldType::MFVec2f;
    case T1::MVec3: return FieldType::MFVec3f;
    case T1::MColor: return FieldType::MFColor;
    case T1::MString: return FieldType::MFString;
    }
    return FieldType::SFString;
}

// Numbers in one element of a multiple-valued type (0: not a number type).
int componentsOf(T1 t)
{
    // value() takes this many numbers for a single value, and also for a list of one written
    // without brackets: diffuseColor 1 0 0 is three numbers, read as a list holding one colour.
    switch (t) {
    case T1::Float: case T1::Long: case T1::MFloat: case T1::MLong: return 1;
    case T1::Vec2: case T1::MVec2: return 2;
    case T1::Vec3: case T1::Color: case T1::MVec3: case T1::MColor: return 3;
    case T1::Rotation: return 4;
    case T1::Matrix: return 16;
    default: return 0;
    }
}

// -- the 1.0 tree ------------------------------------------------------------------------

struct Node1 {
    const NodeDef *def = nullptr;   // nullptr: a node this reader does not know
    std::string typeName, name;
    std::uint32_t line = 0, column = 0;
    bool reusable = false; // DEF'd or inside a DEF: USE may walk it again
    // Values in file order under the names of their FieldDefs. A field written twice is stored
    // twice, and find() returns the first.
    std::vector<std::pair<std::string_view, FieldValue>> fields;
    std::vector<Node1 *> children;  // owned by the reader's arena; USEs point at earlier nodes

    K1 kind() const { return def ? def->kind : K1::Unknown; }
    const FieldValue *find(std::string_view n) const
    {
        for (const auto &[k, v] : fields)
            if (k == n) return &v;
        return nullptr;
    }
    template <class T> const T *ptr(std::string_view n) const
    {
        // Null stands both for an absent field and for one held as another type. A self-described
        // node may declare radius as a string; the conversion then gets its fallback for it
        // instead of an exception from the variant.
        const FieldValue *v = find(n);
        return v ? std::get_if<T>(v) : nullptr;
    }
    template <class T> T get(std::string_view n, T fallback) const
    {
        const T *t = ptr<T>(n);
        return t ? *t : std::move(fallback);
    }

    // What this node became, for nodes whose VRML97 form depends on nothing else.
    NodePtr made;
    // Separators: their Group for each incoming state met.
    std::vector<std::pair<std::uint64_t, NodePtr>> separators;
    // Materials: one VRML97 Material per index and use (surface or unlit lines), and
    // an Appearance per texture it is met with.
    struct Made {
        // The index as asked for, before it is held to the length of a colour list. Indices 3 and
        // 4 of a material with two colours therefore make two Materials with equal values.
        std::size_t index;
        bool unlit;
        NodePtr material;
        // Texture, texture transform and the Appearance made for that pair. Null in either of the
        // first two means the Appearance has none.
        std::vector<std::tuple<const Node *, const Node *, NodePtr>> appearances;
    };
    std::vector<Made> materials;
    // Color node holding this material's binding list, made on first need and shared by the
    // indexed sets that bind to it.
    NodePtr colors;
};

// Ends the pass that throws it. at points into the world's text, or is null when a limit is hit
// during conversion, where there is no reading position to give.
struct ParseError {
    const char *at;
    std::string message;
};

// -- matrices (column vectors, row-major storage) ---------------------------------------

struct Mat {
    // Starts as the identity. The translation is in the last column, at(0, 3) to at(2, 3), and the
    // bottom row of the matrices gathered in a Scope stays 0 0 0 1, which setTransform relies on
    // by not looking at it.
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double &at(int r, int c) { return m[static_cast<std::size_t>(r * 4 + c)]; }
    double at(int r, int c) const { return m[static_cast<std::size_t>(r * 4 + c)]; }
    // The comparison is exact. Transforms that cancel out except for rounding do not count as the
    // identity, and emit() then makes a Transform for them: one more node, but the output stands
    // in the same place.
    bool identity() const { return m == Mat{}.m; }
    // The product applies b first and a second: translation by 5 times scaling by 2 takes x = 1 to
    // 2 and then to 7. The order of the factors in walk() and transform() depends on this.
    friend Mat operator*(const Mat &a, const Mat &b)
    {
        Mat r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += a.at(i, k) * b.at(k, j);
                r.at(i, j) = s;
            }
        return r;
    }
    Vec3f point(const Vec3f &p) const
    {
        return {float(at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3)),
                float(at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3)),
                float(at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3))};
    }
    // Leaves out the translation column, because a direction has no position. The result is not
    // brought to unit length, so a scale in the matrix shows in it.
    Vec3f vector(const Vec3f &p) const
    {
        return {float(at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z),
                float(at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z),
                float(at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z)};
    }
};

Mat translation(const Vec3f &t)
{
    Mat r;
    r.at(0, 3) = t.x, r.at(1, 3) = t.y, r.at(2, 3) = t.z;
    return r;
}
Mat scaling(const Vec3f &s)
{
    Mat r;
    r.at(0, 0) = s.x, r.at(1, 1) = s.y, r.at(2, 2) = s.z;
    return r;
}
Mat rotation(const Rotation &q)
{
    Mat r;
    double x = q.x, y = q.y, z = q.z;
    const double len = std::sqrt(x * x + y * y + z * z);
    // A zero or non-finite axis gives the identity; dividing by such a length would put NaN or
    // infinity into the matrix and from there into all that follows in the scope. Other axes may
    // have any length, as they are normalised next: 0 0 2 turns about z like 0 0 1.
    if (len == 0 || !std::isfinite(len)) return r;
    x /= len, y /= len, z /= len;
    const double c = std::cos(q.angle), s = std::sin(q.angle), t = 1 - c;
    r.at(0, 0) = t * x * x + c, r.at(0, 1) = t * x * y - s * z, r.at(0, 2) = t * x * z + s * y;
    r.at(1, 0) = t * x * y + s * z, r.at(1, 1) = t * y * y + c, r.at(1, 2) = t * y * z - s * x;
    r.at(2, 0) = t * x * z - s * y, r.at(2, 1) = t * y * z + s * x, r.at(2, 2) = t * z * z + c;
    return r;
}
Rotation inverse(Rotation r) { return r.angle = -r.angle, r; }
Vec3f negated(const Vec3f &v) { return {-v.x, -v.y, -v.z}; }

// The rotation of an orthonormal, right-handed 3x3 matrix (rows of a Mat).
Rotation rotationOf(const double a[3][3])
{
    // Goes through a quaternion. Each branch takes the square root for a component that is well
    // away from zero there, so that the divisions by s stay accurate. A quarter turn about z has
    // trace 1: s = 2.828, w = z = 0.7071, and the angle is 2 * atan2(0.7071, 0.7071) = 1.5708. A
    // half turn about x has trace -1 and takes the second branch: s = 4, x = 1, w = 0, which gives
    // an angle of pi.
    const double tr = a[0][0] + a[1][1] + a[2][2];
    double w, x, y, z;
    if (tr > 0) {
        const double s = std::sqrt(tr + 1) * 2;
        w = s / 4, x = (a[2][1] - a[1][2]) / s, y = (a[0][2] - a[2][0]) / s, z = (a[1][0] - a[0][1]) / s;
    } else if (a[0][0] > a[1][1] && a[0][0] > a[2][2]) {
        const double s = std::sqrt(1 + a[0][0] - a[1][1] - a[2][2]) * 2;
        w = (a[2][1] - a[1][2]) / s, x = s / 4, y = (a[0][1] + a[1][0]) / s, z = (a[0][2] + a[2][0]) / s;
    } else if (a[1][1] > a[2][2]) {
        const double s = std::sqrt(1 + a[1][1] - a[0][0] - a[2][2]) * 2;
        w = (a[0][2] - a[2][0]) / s, x = (a[0][1] + a[1][0]) / s, y = s / 4, z = (a[1][2] + a[2][1]) / s;
    } else {
        const double s = std::sqrt(1 + a[2][2] - a[0][0] - a[1][1]) * 2;
        w = (a[1][0] - a[0][1]) / s, x = (a[0][2] + a[2][0]) / s, y = (a[1][2] + a[2][1]) / s, z = s / 4;
    }
    const double n = std::sqrt(x * x + y * y + z * z);
    // Without a turn there is no axis to normalise, and with angle 0 one axis is as good as
    // another. The negated comparison also sends NaN this way.
    if (!(n > 1e-12)) return {0, 0, 1, 0};
    return {float(x / n), float(y / n), float(z / n), float(2 * std::atan2(n, w))};
}

// Eigenvectors (columns of v) and eigenvalues of a symmetric 3x3 matrix, by Jacobi sweeps.
void symmetricEigen(double a[3][3], double v[3][3], double d[3])
{
    // v starts as the identity and collects the rotations that drive the off-diagonal elements of
    // a to zero. a is overwritten on the way. The eigenvalues come out unsorted; setTransform does
    // not mind, since it pairs d[j] with column j.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v[i][j] = i == j;
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        // off is a sum of squares, so elements of about 1e-15 count as zero. The limit of 50
        // sweeps ends the loop for input that does not get there, such as a matrix holding NaN.
        if (off < 1e-30) break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (std::abs(a[p][q]) < 1e-300) continue;
                // Picks the rotation in the p-q plane that makes a[p][q] zero. Of its two
                // solutions t is the smaller, a turn of at most 45 degrees, which the method needs
                // to converge. With a[p][p] = a[q][q] = 2 and a[p][q] = 1, theta is 0 and t is 1,
                // so c = s = 0.7071 and the diagonal elements become 1 and 3.
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1 : -1) / (std::abs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 3; ++k) { // a = J^T a J
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq, a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk, a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq, v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    for (int i = 0; i < 3; ++i) d[i] = a[i][i];
}

double det3(const double a[3][3])
{
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Fills a VRML97 Transform with an affine matrix: A = U S V^T gives rotation U V^T,
// scaleOrientation V and scale S (any shear is a scale in a rotated frame).
void setTransform(Node &t, const Mat &m)
{
    // VRML97 applies scale, scaleOrientation and rotation together as R V S V^T. With R = U V^T
    // that product is U S V^T, the matrix asked for. Transform::center is not set, because the
    // translation column already includes the effect of any centre used in building the matrix.
    t.initValue(Transform::translation) = Vec3f{float(m.at(0, 3)), float(m.at(1, 3)), float(m.at(2, 3))};
    double a[3][3], ata[3][3], v[3][3], d[3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a[i][j] = m.at(i, j);
    // A^T A equals V S S V^T, so its eigenvectors are V and its eigenvalues are the squared
    // scales. A pure scale of 2 3 4 gives 4, 9 and 16 on the diagonal.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) ata[i][j] = a[0][i] * a[0][j] + a[1][i] * a[1][j] + a[2][i] * a[2][j];
    symmetricEigen(ata, v, d);
    // rotationOf needs a right-handed frame, and an eigenvector stays one when negated. It has to
    // happen before u is computed, because the columns of u are taken from those of v.
    if (det3(v) < 0)
        for (int k = 0; k < 3; ++k) v[k][2] = -v[k][2];
    double s[3], u[3][3];
    for (int j = 0; j < 3; ++j) {
        // Rounding can put the eigenvalue of a collapsed axis slightly below zero, and the square
        // root would then be NaN.
        s[j] = std::sqrt(std::max(d[j], 0.0));
        for (int i = 0; i < 3; ++i) u[i][j] = a[i][0] * v[0][j] + a[i][1] * v[1][j] + a[i][2] * v[2][j];
        const double len = std::sqrt(u[0][j] * u[0][j] + u[1][j] * u[1][j] + u[2][j] * u[2][j]);
        // Column j of A V has length s[j], so dividing by its length leaves the direction that
        // axis is turned to. A column of nearly no length is set to zero, which marks it for the
        // next loop.
        for (int i = 0; i < 3; ++i) u[i][j] = len > 1e-12 ? u[i][j] / len : 0;
    }
    // Columns of a collapsed axis: any unit vectors completing the frame.
    for (int j = 0; j < 3; ++j) {
        if (u[0][j] != 0 || u[1][j] != 0 || u[2][j] != 0) continue;
        const int a1 = (j + 1) % 3, a2 = (j + 2) % 3;
        // With one flat axis, as in a scale of 1 1 0, the cross product of the other two columns
        // in cyclic order gives the missing direction and keeps the frame right-handed.
        double c[3] = {u[1][a1] * u[2][a2] - u[2][a1] * u[1][a2], u[2][a1] * u[0][a2] - u[0][a1] * u[2][a2],
                       u[0][a1] * u[1][a2] - u[1][a1] * u[0][a2]};
        double len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (len < 1e-12) { // two axes collapsed too: a basis vector not along the remaining one
            for (int i = 0; i < 3; ++i) u[i][j] = 0;
            int best = 0;
            for (int i = 1; i < 3; ++i)
                if (std::abs(u[i][a1]) + std::abs(u[i][a2]) < std::abs(u[best][a1]) + std::abs(u[best][a2])) best = i;
            u[best][j] = 1;
            continue;
        }
        for (int i = 0; i < 3; ++i) u[i][j] = c[i] / len;
    }
    if (det3(u) < 0) { // a mirror: one negative scale
        // Negating column 0 and its scale together leaves the product U S V^T as it was, but makes
        // U a proper rotation that rotationOf can express. A scale of 1 1 -1 comes out as scale -1
        // 1 1 with a half turn about y.
        for (int i = 0; i < 3; ++i) u[i][0] = -u[i][0];
        s[0] = -s[0];
    }
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = u[i][0] * v[j][0] + u[i][1] * v[j][1] + u[i][2] * v[j][2];
    t.initValue(Transform::rotation) = rotationOf(r);
    t.initValue(Transform::scale) = Vec3f{float(s[0]), float(s[1]), float(s[2])};
    t.initValue(Transform::scaleOrientation) = rotationOf(v);
}

// -- the syntax pass ---------------------------------------------------------------------

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }
// Characters that end a word: 1.0 names may hold anything else but these.
inline bool endsWord(char c)
{
    // For names and keywords. Numbers contain '.' and '+', which end a word here, so they are read
    // by numbers() with stops of its own.
    return isSpace(c) || c == '{' || c == '}' || c == '[' || c == ']' || c == '(' || c == ')' || c == '|' ||
           c == '"' || c == '#' || c == '\'' || c == '+' || c == '\\' || c == '.' || c == '\0';
}

class Reader1 {
public:
    // The text and the url are kept as pointers and a reference, so both must outlive the reader.
    Reader1(ReaderHost &host, Scene &scene, std::string_view text, const std::string &url)
        : host_(host), scene_(scene), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), url_(url),
          lcPos_(begin_)
    {
        const ReadLimits &l = host.options().limits;
        // At least one level, since node() refuses a depth equal to the limit and a limit of 0
        // would reject the top nodes themselves.
        maxNesting_ = std::max(1, l.maxNesting);
        // One limit for two counts: the scene nodes made in make() and the visits made in walk().
        maxNodes_ = l.maxProtoNodes;
    }

    bool read()
    {
        // The first line is the header and is passed over without a look at its words. A text
        // without a newline has nothing after it and reads as an empty world.
        const char *nl = static_cast<const char *>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
        p_ = nl ? nl + 1 : end_;
        std::vector<Node1 *> roots;
        try {
            while (true) {
                skip();
                if (p_ >= end_) break;
                node(0, roots);
            }
        } catch (const ParseError &e) {
            report(Severity::Error, e.at, e.message);
        }
        // Runs after a syntax error too. Nodes enter their parent's list before their bodies are
        // read, so what came before the error, and the part of the node it cut short, are there to
        // convert.
        convert(roots);
        // Fails when there was an error and nothing came out. A damaged world that still gives
        // some nodes counts as read, and so does an empty one without errors.
        return !scene_.roots.empty() || errors_ == 0;
    }

private:
    ReaderHost &host_;
    Scene &scene_;
    const char *begin_, *p_, *end_;
    const std::string &url_;
    int maxNesting_;
    std::size_t maxNodes_;
    std::size_t errors_ = 0, reported_ = 0;
    const char *lcPos_;
    std::uint32_t lcLine_ = 1, lcColumn_ = 1;
    // Nodes in chunks: a world of many small nodes makes few allocations.
    static constexpr std::size_t kChunk = 256;
    std::vector<std::unique_ptr<Node1[]>> chunks_;
    // Starts at a full chunk, so that the first newNode() allocates.
    std::size_t chunkUsed_ = kChunk;
    Node1 &newNode()
    {
        // A chunk does not move once it is made; growing chunks_ moves just the pointers to the
        // chunks. The Node1 pointers held in roots, children, defs_ and State therefore stay valid
        // while more nodes are read.
        if (chunkUsed_ == kChunk) {
            host_.charge(kChunk * sizeof(Node1));
            chunks_.push_back(std::make_unique<Node1[]>(kChunk));
            chunkUsed_ = 0;
        }
        return chunks_.back()[chunkUsed_++];
    }
    std::unordered_map<std::string, Node1 *> defs_;

    // -- diagnostics --

    void position(const char *at, std::uint32_t &line, std::uint32_t &column)
    {
        // Counted on from the last position asked for: they come in text order.
        if (at > end_) at = end_;
        // A position before the last one asked for is counted again from the start of the text:
        // slower, with the same result.
        if (at < lcPos_) lcPos_ = begin_, lcLine_ = 1, lcColumn_ = 1;
        if (const auto lines = static_cast<std::uint32_t>(newlines(lcPos_, at))) {
            lcLine_ += lines;
            // Jumps to just behind the last newline before at. memrchr finds one, because the
            // count above was not zero, and the column then starts again at 1.
            lcPos_ = static_cast<const char *>(memrchr(lcPos_, '\n', static_cast<std::size_t>(at - lcPos_))) + 1;
            lcColumn_ = 1;
        }
        for (; lcPos_ < at; ++lcPos_) // columns count characters, not UTF-8 continuation bytes
            if ((static_cast<unsigned char>(*lcPos_) & 0xC0) != 0x80) ++lcColumn_;
        line = lcLine_, column = lcColumn_;
    }
    // Eight bytes at a time: 1.0 nodes often follow big lists (a Coordinate3 before its
    // face set), and their positions are counted across them.
    static std::size_t newlines(const char *a, const char *b)
    {
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kNl = 0x0A0A0A0A0A0A0A0Aull;
        std::size_t n = 0;
        for (; b - a >= 8; a += 8) {
            std::uint64_t w;
            std::memcpy(&w, a, 8);
            const std::uint64_t x = w ^ kNl; // newline bytes are 0
            // In a byte of x that is 0 (a newline), (x & 0x7F) + 0x7F leaves the top bit clear,
            // and the negation turns it into a 1. Any other byte has its top bit set by the sum or
            // by x itself, so it gives 0. The sums reach at most 0xFE, so no carry runs into the
            // next byte. Counting the remaining bits counts the newlines, whatever the byte order
            // of the machine.
            n += static_cast<std::size_t>(__builtin_popcountll(~(((x & kLow7) + kLow7) | x | kLow7)));
        }
        return n + static_cast<std::size_t>(std::count(a, b, '\n'));
    }
    void report(Severity s, std::uint32_t line, std::uint32_t column, std::string message)
    {
        // Errors past the cap are still counted, because read() bases its result on errors_. The
        // first 200 problems are passed on, the 201st is replaced by one notice without a
        // position, and the rest are dropped.
        if (s == Severity::Error) ++errors_;
        constexpr std::size_t kMaxReports = 200;
        if (++reported_ > kMaxReports) {
            if (reported_ == kMaxReports + 1)
                host_.report({url_, 0, 0, Severity::Warning, "too many problems; the rest are not listed"});
            return;
        }
        host_.report({url_, line, column, s, std::move(message)});
    }
    void report(Severity s, const char *at, std::string message)
    {
        std::uint32_t line, column;
        position(at, line, column);
        report(s, line, column, std::move(message));
    }
    void report(Severity s, const Node1 &n, std::string message) { report(s, n.line, n.column, std::move(message)); }
    [[noreturn]] void fail(const char *at, std::string message) { throw ParseError{at, std::move(message)}; }

    // -- tokens --

    void skip()
    {
        while (p_ < end_) {
            if (isSpace(*p_)) ++p_;
            else if (*p_ == '#') {
                const void *nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
                p_ = nl ? static_cast<const char *>(nl) : end_;
            } else break;
        }
    }
    std::string_view word()
    {
        // Returns an empty view, with p_ left on the character that stopped it, when the next
        // character cannot start a word. Callers must test for that, or a loop over words would
        // stay in one place.
        skip();
        const char *from = p_;
        while (p_ < end_ && !endsWord(*p_)) ++p_;
        return {from, static_cast<std::size_t>(p_ - from)};
    }
    std::string_view describe()
    {
        if (p_ >= end_) return "the end of the file";
        const char *q = p_;
        while (q < end_ && q - p_ < 30 && !isSpace(*q)) ++q;
        // Quotes up to 30 characters, and at least one even when p_ is on a separator.
        return {p_, static_cast<std::size_t>(std::max<std::ptrdiff_t>(q - p_, 1))};
    }
    void expect(char c)
    {
        skip();
        if (p_ >= end_ || *p_ != c) fail(p_, std::string("expected '") + c + "', found '" + std::string(describe()) + "'");
        ++p_;
    }
    bool peekChar(char c)
    {
        skip();
        return p_ < end_ && *p_ == c;
    }
    // Past a quoted string starting at q (on the quote).
    const char *stringEnd(const char *q) const
    {
        for (++q; q < end_; ++q) {
            // A backslash takes the next character with it, so an escaped quote does not close the
            // string. Running off the end gives null, which the callers turn into an error or pass
            // on.
            if (*q == '\\' && q + 1 < end_) ++q;
            else if (*q == '"') return q + 1;
        }
        return nullptr;
    }
    // Past the ']' closing a list whose '[' is at q (strings and comments may hold ']').
    const char *listEnd(const char *q) const
    {
        // Short way for lists of plain numbers: when neither a quote nor a comment sign comes
        // before the first ']', that one closes the list. Otherwise the loop below goes through
        // the text and steps over strings and comments.
        const char *close = static_cast<const char *>(std::memchr(q, ']', static_cast<std::size_t>(end_ - q)));
        if (close && !std::memchr(q, '"', static_cast<std::size_t>(close - q)) &&
            !std::memchr(q, '#', static_cast<std::size_t>(close - q)))
            return close + 1;
        for (++q; q < end_; ++q) {
            if (*q == ']') return q + 1;
            if (*q == '"') {
                q = stringEnd(q);
                if (!q) return nullptr;
                // stringEnd points past the closing quote and the loop adds one more. Without the
                // step back, the ']' right behind a string, as in ["a"], would be missed.
                --q;
            } else if (*q == '#') {
                while (q < end_ && *q != '\n') ++q;
                if (q == end_) return nullptr;
            }
        }
        return nullptr;
    }
    // The text of n numbers from here on.
    std::string_view numbers(int n)
    {
        // Finds where n tokens end without checking that they are numbers; the host's value parser
        // does that. A token runs up to a separator, a comment, a bracket or a brace, so 1.5e+3
        // stays in one piece. The view starts at the first token and ends with the last, and
        // includes separators and comments between them.
        skip();
        const char *from = p_;
        for (int i = 0; i < n; ++i) {
            if (i) skip();
            const char *w = p_;
            while (p_ < end_ && !isSpace(*p_) && *p_ != '#' && *p_ != '[' && *p_ != ']' && *p_ != '{' && *p_ != '}')
                ++p_;
            if (p_ == w) fail(w, "expected a number, found '" + std::string(describe()) + "'");
        }
        return {from, static_cast<std::size_t>(p_ - from)};
    }

    // -- values --

    void parseAs(FieldType type, std::string_view text, const char *at, FieldValue &out)
    {
        std::string error;
        // The error is placed at the start of the value, not at the character inside it that was
        // refused.
        if (!host_.parseValue(type, text, out, error)) fail(at, error);
    }

    std::string stringValue()
    {
        skip();
        if (p_ < end_ && *p_ == '"') {
            // The view handed on includes both quotes, so the value parser sees the string as it
            // stands in the file.
            const char *from = p_, *to = stringEnd(p_);
            if (!to) fail(from, "string not closed");
            p_ = to;
            FieldValue v;
            parseAs(FieldType::SFString, {from, static_cast<std::size_t>(to - from)}, from, v);
            return std::get<std::string>(std::move(v));
        }
        // Unquoted strings are one word.
        const char *from = p_;
        while (p_ < end_ && !isSpace(*p_) && *p_ != '}' && *p_ != ']' && *p_ != '#') ++p_;
        // Failing on an empty word also ends the list loop in value(): on a stray '}' it would
        // otherwise add empty strings without moving on.
        if (p_ == from) fail(p_, "expected a string, found '" + std::string(describe()) + "'");
        return {from, static_cast<std::size_t>(p_ - from)};
    }

    FieldValue value(T1 t)
    {
        skip();
        const char *at = p_;
        FieldValue v;
        switch (t) {
        case T1::Bool: {
            const std::string_view w = word();
            if (w == "TRUE" || w == "1") return true;
            if (w == "FALSE" || w == "0") return false;
            fail(at, "expected TRUE or FALSE, found '" + std::string(w.empty() ? describe() : w) + "'");
        }
        case T1::Enum: {
            const std::string_view w = word();
            if (w.empty()) fail(at, "expected a name, found '" + std::string(describe()) + "'");
            return std::string(w);
        }
        case T1::BitMask: {
            // The words are joined by a bar without spaces: (SIDES | TOP) is kept as SIDES|TOP,
            // which roundShape() splits again. Without parentheses the value is one word.
            std::string bits;
            const bool paren = peekChar('(');
            if (paren) ++p_;
            while (true) {
                const std::string_view w = word();
                if (w.empty()) fail(p_, "expected a name, found '" + std::string(describe()) + "'");
                bits += (bits.empty() ? "" : "|") + std::string(w);
                if (!paren) break;
                if (peekChar('|')) {
                    ++p_;
                    continue;
                }
                expect(')');
                break;
            }
            return bits;
        }
        case T1::String: return stringValue();
        case T1::Image: {
            // Width, height and components, then one number per pixel.
            FieldValue dims;
            // The three leading numbers are parsed on their own first, because they tell how many
            // pixel numbers follow. The complete text, leading numbers included, is parsed as an
            // SFImage afterwards.
            const std::string_view head = numbers(3);
            parseAs(FieldType::MFInt32, "[" + std::string(head) + "]", at, dims);
            const auto &d = std::get<std::vector<std::int32_t>>(dims);
            const std::size_t w = static_cast<std::size_t>(std::max(d[0], 0));
            const std::size_t h = static_cast<std::size_t>(std::max(d[1], 0));
            // Dividing the limit avoids the overflow that multiplying two large sizes could bring.
            // With a limit of 1000 pixels, 50 by 30 is refused because 30 is more than 1000 / 50 =
            // 20. The test comes before the pixels are read, so w * h below is known to be within
            // the limit.
            if (w && h > host_.options().limits.maxImagePixels / w)
                fail(at, "image larger than the limit of " + std::to_string(host_.options().limits.maxImagePixels) +
                             " pixels");
            if (w && h) numbers(static_cast<int>(w * h));
            parseAs(FieldType::SFImage, {at, static_cast<std::size_t>(p_ - at)}, at, v);
            return v;
        }
        case T1::MString: {
            // A single string without brackets is a list of one.
            if (!peekChar('[')) return std::vector<std::string>{stringValue()};
            ++p_;
            std::vector<std::string> list;
            while (!peekChar(']')) {
                if (p_ >= end_) fail(at, "list not closed");
                list.push_back(stringValue());
            }
            ++p_;
            return list;
        }
        case T1::Matrix: {
            // Sixteen numbers without brackets, wrapped in a pair so that the list parser takes
            // them. They are kept in file order; walk() assigns them to rows and columns.
            const std::string_view text = numbers(16);
            parseAs(FieldType::MFFloat, "[" + std::string(text) + "]", at, v);
            return v;
        }
        default: break;
        }
        const FieldType type = modelType(t);
        if (isMulti(type)) {
            if (p_ < end_ && *p_ == '[') {
                // The value parser finds the list's end itself: the text is read once.
                std::size_t used = 0;
                std::string error;
                if (!host_.parseValuePrefix(type, {at, static_cast<std::size_t>(end_ - at)}, v, used, error))
                    fail(at, error);
                p_ = at + used;
                return v;
            }
            const std::string_view one = numbers(componentsOf(t));
            parseAs(type, "[" + std::string(one) + "]", at, v);
            return v;
        }
        parseAs(type, numbers(componentsOf(t)), at, v);
        return v;
    }

    // An unknown field's value: one word or list or string, and the numbers after it.
    void skipValue()
    {
        skip();
        const char *at = p_;
        // Each closed form (a list, a parenthesised mask, a string) is skipped as a whole, so
        // braces and words inside it are not taken for part of the node. Contents are not checked.
        if (p_ < end_ && *p_ == '[') {
            if (!(p_ = listEnd(p_))) fail(at, "list not closed");
            return;
        }
        if (p_ < end_ && *p_ == '(') {
            const void *close = std::memchr(p_, ')', static_cast<std::size_t>(end_ - p_));
            if (!close) fail(at, "'(' not closed");
            p_ = static_cast<const char *>(close) + 1;
            return;
        }
        if (p_ < end_ && *p_ == '"') {
            if (!(p_ = stringEnd(p_))) fail(at, "string not closed");
            return;
        }
        // Takes the first word and then the numbers behind it. For an unknown field foo written as
        // foo 1 2 3 bar, it passes 1, 2 and 3 and stops at bar, which the caller reads as the next
        // field. A word followed by '{' is a node given as the value and is passed over up to its
        // closing brace.
        while (true) {
            while (p_ < end_ && !isSpace(*p_) && *p_ != '#' && *p_ != '}' && *p_ != '{') ++p_;
            skip();
            if (p_ < end_ && *p_ == '{') { // a node as the value (Inventor's SFNode fields)
                skipBraces(at);
                return;
            }
            if (p_ >= end_ || !(std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.'))
                return;
        }
    }
    void skipBraces(const char *at)
    {
        // p_ enters on the opening brace, so open is 1 before a '}' can bring it back to 0.
        // Strings and comments are stepped over, because a brace inside them does not count.
        for (int open = 0; p_ < end_; ++p_) {
            if (*p_ == '"') {
                if (!(p_ = stringEnd(p_))) fail(at, "string not closed");
                --p_;
            } else if (*p_ == '#') {
                while (p_ < end_ && *p_ != '\n') ++p_;
            } else if (*p_ == '{') {
                ++open;
            } else if (*p_ == '}' && --open == 0) {
                ++p_;
                return;
            }
        }
        fail(at, "'{' not closed");
    }

    // `fields [ SFFloat a, MFString b ]` of a node this reader does not know.
    std::vector<FieldDef> selfDescription()
    {
        std::vector<FieldDef> out;
        expect('[');
        while (!peekChar(']')) {
            if (p_ >= end_) fail(p_, "fields list not closed");
            const char *at = p_;
            const std::string_view typeName = word();
            const std::string_view fieldName = word();
            if (typeName.empty() || fieldName.empty()) fail(at, "expected a field type and name");
            T1 t;
            if (!parseT1(typeName, t)) {
                // The field is left out of the description, so its value in the body is later
                // reported as an unknown field's and skipped.
                report(Severity::Warning, at, "unknown field type '" + std::string(typeName) + "'");
                continue;
            }
            out.push_back({fieldName, t});
        }
        ++p_;
        return out;
    }

    // -- nodes --

    // Reads one node into out; it is there before its body is read, so that a world cut
    // short by an error keeps what came before.
    void node(int depth, std::vector<Node1 *> &out, bool underDef = false)
    {
        skip();
        const char *at = p_;
        // Bounds the recursion of the reader itself, which follows the braces in the text. Depth
        // added by USE is not seen here; walk() checks that separately.
        if (depth >= maxNesting_) fail(at, "nodes nested deeper than " + std::to_string(maxNesting_) + " levels");
        std::string_view type = word();
        if (type.empty()) fail(at, "expected a node, found '" + std::string(describe()) + "'");
        std::string name;
        if (type == "USE") {
            const std::string_view n = word();
            auto it = defs_.find(std::string(n));
            if (it == defs_.end()) {
                report(Severity::Warning, at, "USE of undefined name '" + std::string(n) + "'");
                return;
            }
            // The same Node1 is listed again rather than copied, so the children form a graph in
            // which a node can have several parents.
            out.push_back(it->second);
            return;
        }
        if (type == "DEF") {
            name = word();
            if (name.empty()) fail(p_, "expected a name after DEF");
            // Inventor-made files number repeated names "name+1"; the number is part of it.
            if (p_ + 1 < end_ && *p_ == '+' && std::isdigit(static_cast<unsigned char>(p_[1]))) {
                const char *from = p_++;
                while (p_ < end_ && std::isdigit(static_cast<unsigned char>(*p_))) ++p_;
                name.append(from, p_);
            }
            at = p_;
            skip();
            type = word();
            if (type.empty()) fail(p_, "expected a node type after DEF " + name);
        }
        Node1 &n = newNode();
        n.def = findDef(type);
        if (n.def) n.fields.reserve(n.def->fields.size());
        n.typeName = type;
        n.name = std::move(name);
        // Passed down to the children as well: a USE of the outer node walks them again too, and
        // indices() must then copy their lists instead of moving them out.
        n.reusable = underDef || !n.name.empty();
        position(at, n.line, n.column);
        expect('{');
        out.push_back(&n);
        // This vector is gone when the call returns, yet the names copied from it into the node's
        // fields stay valid, because they are views of the world's text.
        std::vector<FieldDef> own;
        const std::vector<FieldDef> *fields = n.def ? &n.def->fields : nullptr;
        bool warnedChildren = false;
        while (true) {
            skip();
            if (p_ >= end_) fail(at, n.typeName + " not closed");
            if (*p_ == '}') {
                ++p_;
                break;
            }
            const char *fieldAt = p_;
            const std::string_view w = word();
            if (w.empty()) fail(p_, "unexpected '" + std::string(describe()) + "' in " + n.typeName);
            // Honoured for nodes without a table row. In a known node a fields list is treated as
            // an unknown field and skipped. Values that come before the list in an unknown node
            // are skipped as well, since nothing tells their types yet.
            if (!n.def && w == "fields" && peekChar('[') && own.empty()) {
                own = selfDescription();
                fields = &own;
                continue;
            }
            const FieldDef *f = nullptr;
            if (fields)
                for (const FieldDef &d : *fields)
                    if (w == d.name) f = &d;
            if (f) {
                FieldValue v = value(f->type);
                n.fields.emplace_back(f->name, std::move(v));
                continue;
            }
            skip();
            // DEF, USE or a word followed by '{' begins a child node. The word has been consumed
            // by then, so p_ goes back to it and node() reads it as its own.
            if (w == "DEF" || w == "USE" || (p_ < end_ && *p_ == '{')) {
                p_ = fieldAt;
                // Children of a node that takes none are still read, so that names they define can
                // be used further on. walk() does not go down into them. One warning per node is
                // enough.
                if (n.def && !n.def->group && !warnedChildren) {
                    report(Severity::Warning, fieldAt, n.typeName + " takes no child nodes; they are ignored");
                    warnedChildren = true;
                }
                node(depth + 1, n.children, n.reusable);
                continue;
            }
            // In an unknown node without a fields list each value is skipped without a word here;
            // walk() reports the node by its type instead.
            if (n.def || fields) report(Severity::Warning, fieldAt, "unknown field '" + std::string(w) + "' in " + n.typeName);
            skipValue();
        }
        // The first known name in the list decides, and with none the node stays unknown. The
        // values keep the names and types the node declared for itself, and are found during
        // conversion where those match the known node's.
        if (!n.def)
            if (const auto *isA = n.ptr<std::vector<std::string>>("isA"))
                for (const std::string &base : *isA) // a self-described node reads as the known node it extends
                    if ((n.def = findDef(base))) break;
        // Entered after the closing brace, so a USE inside the body cannot refer to the node
        // around it, and the graph has no cycle for walk() to run round in. A later DEF of the
        // same name takes over for the USEs that follow it; earlier ones already point at their
        // node.
        if (!n.name.empty()) defs_[n.name] = &n;
    }

    // -- conversion --------------------------------------------------------------------

    struct State {
        // The property node last met of each kind; null means none so far, and the conversion then
        // uses its own defaults. The whole struct is copied when a Separator begins and put back
        // when it ends.
        const Node1 *material = nullptr, *coords = nullptr, *normals = nullptr, *texCoords = nullptr;
        const Node1 *texture = nullptr, *texTransform = nullptr, *fontStyle = nullptr;
        std::string materialBinding = "DEFAULT", normalBinding = "DEFAULT";
        std::string vertexOrdering = "UNKNOWN_ORDERING", shapeType = "UNKNOWN_SHAPE_TYPE", faceType = "CONVEX";
        float creaseAngle = 0.5f;
        std::uint64_t id = 0; // equal ids: equal states
    };

    // Where a Separator's output goes: its VRML97 node, the transform accumulated since it
    // began, and the Transform holding the output made under that transform.
    struct Scope {
        // The node emit() appends to. light() moves it to a nested Group, so it is not bound to be
        // the node the scope began with.
        Node *group = nullptr;
        FieldIndex children = 0;
        Mat m;
        // Raised at each change of m. While runVersion equals it, run still stands for m and can
        // take more output. runVersion starts at the largest value, so it does not match before a
        // run has been opened.
        std::uint64_t mVersion = 0;
        NodePtr run;
        std::uint64_t runVersion = ~std::uint64_t(0);
        int lightGroups = 0;
    };

    std::uint64_t nextStateId_ = 0;
    std::size_t made_ = 0;
    int cameras_ = 0;
    bool mapWarned_ = false, orthoWarned_ = false;
    std::unordered_map<std::string, bool> unknownWarned_;
    // Has no fields, so material() takes its fallback for each of them. It stands in, with a cache
    // of its own, while no Material has been met.
    Node1 defaultMaterial_;
    // Needed beside made_: thirty Groups, each holding two USEs of the one before, make no node at
    // all but ask for about 2^30 visits.
    std::size_t walks_ = 0;

    NodePtr make(NodeKind kind, const Node1 *from)
    {
        // Nodes this reader makes come from here, so that they are counted, charged to the host
        // and listed in the scene in one place. The exception carries no position, as the limit
        // belongs to the world as a whole and not to a place in its text.
        if (++made_ > maxNodes_) throw ParseError{nullptr, "the world makes more than " + std::to_string(maxNodes_) + " nodes"};
        NodePtr n = makeNode(kind);
        if (from) n->line = from->line, n->column = from->column;
        host_.charge(sizeof(Node) + n->fieldCount() * sizeof(FieldValue) + 48);
        scene_.allNodes.push_back(n);
        return n;
    }
    // A big array handed to the one VRML97 node made of it.
    template <class T> static std::vector<T> take(Node1 &n, std::string_view field, std::vector<T> fallback)
    {
        // Empties the field of a tree node that is otherwise treated as const. The caller has to
        // keep the node it makes in made and not read the field again, as coordinates() does; a
        // second call would find an empty array.
        auto *v = const_cast<std::vector<T> *>(n.ptr<std::vector<T>>(field));
        return v ? std::move(*v) : std::move(fallback);
    }
    // An index list: taken from a node no USE can walk again, else copied and charged.
    std::vector<std::int32_t> indices(const Node1 &n, std::string_view field)
    {
        auto *v = const_cast<std::vector<std::int32_t> *>(n.ptr<std::vector<std::int32_t>>(field));
        if (!v) return {};
        // For a node that is walked once, the move leaves the field empty, so a caller may ask for
        // each list one time and must keep the result in a local. Reusable nodes keep theirs,
        // because the next USE reads them again.
        if (!n.reusable) return std::move(*v);
        host_.charge(v->size() * sizeof(std::int32_t));
        return *v;
    }
    template <class T> static std::vector<T> &mf(Node &n, FieldIndex i) { return std::get<std::vector<T>>(n.initValue(i)); }
    static void append(Node &parent, FieldIndex field, NodePtr child) { mf<NodePtr>(parent, field).push_back(std::move(child)); }

    void name(const Node1 &n, const NodePtr &made)
    {
        // A shared Separator comes through here again at each USE and keeps the name it already
        // has. When one 1.0 node makes several Shapes, as a Cone with a material per part does,
        // each of them is given the name.
        if (n.name.empty() || !made->name().empty()) return;
        made->setName(n.name);
        scene_.defs.emplace(n.name, made);
    }

    void emit(Scope &s, NodePtr n)
    {
        // Output that no transform affects goes straight into the scope's node, without a
        // Transform around it.
        if (s.m.identity()) {
            append(*s.group, s.children, std::move(n));
            return;
        }
        // Output without a transform in between shares one Transform: Translation, Cube, Sphere
        // gives a single Transform with two children. Another Translation before the Sphere would
        // open a second Transform beside the first, holding the full product of both.
        if (!s.run || s.runVersion != s.mVersion) {
            s.run = make(NodeKind::Transform, nullptr);
            setTransform(*s.run, s.m);
            s.runVersion = s.mVersion;
            append(*s.group, s.children, s.run);
        }
        append(*s.run, Transform::children, std::move(n));
    }
    void transform(Scope &s, const Mat &m)
    {
        // The new matrix goes on the right, so it acts first, within the frame the earlier ones
        // set up: Scale 2 2 2 followed by Translation 5 0 0 puts x = 1 at (1 + 5) * 2 = 12. The
        // version must rise with each change, or emit() would go on filling a Transform with the
        // old matrix.
        s.m = s.m * m;
        ++s.mVersion;
    }

    void convert(const std::vector<Node1 *> &roots)
    {
        NodePtr top = make(NodeKind::Group, nullptr);
        Scope s;
        s.group = top.get();
        s.children = Group::children;
        State state;
        try {
            // All top nodes share one scope and one state, so a property or transform at the top
            // level affects the top nodes after it. When a limit stops the walk, what top has
            // received is kept, while a Separator still being walked is lost, because it is
            // emitted after its children.
            for (Node1 *r : roots) walk(*r, s, state, 0);
        } catch (const ParseError &e) {
            report(Severity::Error, 0, 0, e.message);
        }
        // The top Group only holds what the file's top nodes made.
        for (NodePtr &n : mf<NodePtr>(*top, Group::children)) scene_.roots.push_back(std::move(n));
    }

    void walkChildren(const Node1 &n, Scope &s, State &state, int depth)
    {
        for (Node1 *c : n.children) walk(*c, s, state, depth + 1);
    }

    // A Separator-like subtree: its own output node and scope, and the state restored after.
    NodePtr separate(const Node1 &n, State &state, int depth, NodeKind kind, FieldIndex children, bool share)
    {
        // An equal state id means the subtree would come out the same, so the earlier node is
        // returned and the children are not walked. The transforms around it make no difference,
        // because the inner scope starts at the identity and emit() places the result.
        if (share)
            for (const auto &[id, made] : n.separators)
                if (id == state.id) return made;
        NodePtr g = make(kind, &n);
        Scope inner;
        inner.group = g.get();
        inner.children = children;
        // Restoring the copy also brings back the old id. That is why a Separator used twice in a
        // row finds its first result, and why the result below is stored under the id it came in
        // with. The matrix needs no restoring, as it lives in the inner scope.
        State saved = state;
        walkChildren(n, inner, state, depth);
        state = std::move(saved);
        // A Separator holding only what one transform placed is that Transform.
        if (kind == NodeKind::Group && inner.group == g.get() && inner.run) {
            // inner.group is no longer g once a light has opened a Group; the Transform then sits
            // deeper and cannot replace g. After a replacement the caller gets a Transform where
            // it asked for a Group, and name() puts the Separator's name on that.
            const auto &children = g->mfNode(Group::children);
            if (children.size() == 1 && children[0] == inner.run) g = inner.run;
        }
        if (share) const_cast<Node1 &>(n).separators.emplace_back(state.id, g);
        return g;
    }

    void walk(const Node1 &n, Scope &s, State &state, int depth)
    {
        // The text's own nesting was limited while reading, but USE adds to it: with a limit of
        // 100, a node 60 levels deep that is used 60 levels down in another reaches 120. This
        // drops the branch with a warning and goes on with the rest.
        if (depth > maxNesting_) {
            report(Severity::Warning, n, n.typeName + " nested deeper than " + std::to_string(maxNesting_) +
                                             " levels through USE; not drawn");
            return;
        }
        // Walks, not only nodes made, are counted: USEs of USEs of empty Groups make nothing.
        if (++walks_ > maxNodes_) throw ParseError{nullptr, "the world's USEs walk more than " + std::to_string(maxNodes_) + " nodes"};
        host_.charge(sizeof(void *));
        // Cases that change a property leave by break and get a new state id below; the others
        // return. A new case that changes state has to break as well, or separate() would hand out
        // a Separator made under the old properties.
        switch (n.kind()) {
        case K1::Separator: {
            NodePtr g = separate(n, state, depth, NodeKind::Group, Group::children, true);
            name(n, g);
            emit(s, g);
            return;
        }
        case K1::WWWAnchor: {
            // Asked before separate() adds its result, since afterwards the state is listed in
            // either case. An Anchor that comes from the list has its fields filled in already.
            const bool fresh = std::none_of(n.separators.begin(), n.separators.end(),
                                            [&](const auto &e) { return e.first == state.id; });
            NodePtr a = separate(n, state, depth, NodeKind::Anchor, Anchor::children, true);
            if (fresh) {
                const std::string url = n.get<std::string>("name", {});
                if (!url.empty()) a->initValue(Anchor::url) = std::vector<std::string>{url};
                a->initValue(Anchor::description) = n.get<std::string>("description", {});
                if (n.get<std::string>("map", "NONE") == "POINT" && !mapWarned_) {
                    mapWarned_ = true;
                    report(Severity::Warning, n, "WWWAnchor map POINT is not supported; the URL is followed as it is");
                }
            }
            name(n, a);
            emit(s, a);
            return;
        }
        case K1::TransformSeparator: {
            NodePtr g = make(NodeKind::Group, &n);
            Scope inner;
            inner.group = g.get();
            inner.children = Group::children;
            // state is passed on without a copy, so properties set inside last beyond the end of
            // this node, while its transforms end with the inner scope. For the same reason the
            // result is not shared between USEs: skipping the walk would skip those property
            // changes.
            walkChildren(n, inner, state, depth);
            name(n, g);
            emit(s, g);
            return;
        }
        case K1::Group: walkChildren(n, s, state, depth); return;
        case K1::Switch: {
            // -3 takes all the children, and a number from 0 picks one. Any other value, the
            // default -1 and an index past the last child included, draws nothing. The chosen
            // child is walked in the outer scope, so its transforms and properties go on to affect
            // what follows.
            const std::int32_t which = n.get<std::int32_t>("whichChild", -1);
            if (which == -3) walkChildren(n, s, state, depth);
            else if (which >= 0 && static_cast<std::size_t>(which) < n.children.size())
                walk(*n.children[static_cast<std::size_t>(which)], s, state, depth + 1);
            return;
        }
        case K1::LOD: {
            NodePtr lod = make(NodeKind::LOD, &n);
            lod->initValue(LOD::range) = n.get<std::vector<float>>("range", {});
            lod->initValue(LOD::center) = n.get<Vec3f>("center", {});
            // Each child gets a level Group even if it makes nothing, which keeps the levels in
            // step with the ranges. Scope and state are separate for each, so one level does not
            // affect the next.
            for (Node1 *c : n.children) {
                NodePtr level = make(NodeKind::Group, c);
                Scope inner;
                inner.group = level.get();
                inner.children = Group::children;
                State saved = state;
                walk(*c, inner, state, depth + 1);
                state = std::move(saved);
                append(*lod, LOD::level, std::move(level));
            }
            name(n, lod);
            emit(s, lod);
            return;
        }
        case K1::Translation: transform(s, translation(n.get<Vec3f>("translation", {}))); return;
        case K1::Rotation: transform(s, rotation(n.get<Rotation>("rotation", {}))); return;
        case K1::Scale: transform(s, scaling(n.get<Vec3f>("scaleFactor", {1, 1, 1}))); return;
        case K1::Transform: {
            const Vec3f c = n.get<Vec3f>("center", {});
            const Rotation so = n.get<Rotation>("scaleOrientation", {});
            // Read from the right: move the centre to the origin, turn into the scaling frame,
            // scale, turn back, rotate, move the centre back, translate. With center 1 0 0 and a
            // scale of 2, x = 3 goes to 2, to 4 and then to 5.
            transform(s, translation(n.get<Vec3f>("translation", {})) * translation(c) *
                             rotation(n.get<Rotation>("rotation", {})) * rotation(so) *
                             scaling(n.get<Vec3f>("scaleFactor", {1, 1, 1})) * rotation(inverse(so)) *
                             translation(negated(c)));
            return;
        }
        case K1::MatrixTransform: {
            const auto *vp = n.ptr<std::vector<float>>("matrix");
            // Without sixteen numbers there is no matrix to apply, and the scope stays as it is.
            if (!vp || vp->size() != 16) return;
            const auto &v = *vp;
            Mat m; // written with row vectors: the translation is the last row
            // Transposes while copying, as Mat works with column vectors: v[12], v[13] and v[14]
            // end up in at(0, 3), at(1, 3) and at(2, 3).
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) m.at(j, i) = v[static_cast<std::size_t>(i * 4 + j)];
            if (m.at(3, 0) != 0 || m.at(3, 1) != 0 || m.at(3, 2) != 0 || m.at(3, 3) != 1) {
                report(Severity::Warning, n, "MatrixTransform with a projective part; only its affine part is used");
                // Dividing by the corner element keeps a matrix that is just scaled as a whole:
                // with 2 in the corner, a translation of 4 becomes 2. A corner of 0 has nothing to
                // divide by, so 1 is used. The bottom row is then reset to what the other matrices
                // have.
                const double w = m.at(3, 3) != 0 ? m.at(3, 3) : 1;
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 4; ++j) m.at(i, j) /= w;
                m.at(3, 0) = m.at(3, 1) = m.at(3, 2) = 0, m.at(3, 3) = 1;
            }
            transform(s, m);
            return;
        }
        case K1::Material: state.material = &n; break;
        case K1::MaterialBinding: state.materialBinding = n.get<std::string>("value", "DEFAULT"); break;
        case K1::Coordinate3: state.coords = &n; break;
        case K1::Normal: state.normals = &n; break;
        case K1::NormalBinding: state.normalBinding = n.get<std::string>("value", "DEFAULT"); break;
        case K1::TextureCoordinate2: state.texCoords = &n; break;
        case K1::Texture2: state.texture = &n; break;
        case K1::Texture2Transform: state.texTransform = &n; break;
        case K1::FontStyle: state.fontStyle = &n; break;
        case K1::ShapeHints:
            // Fields left out go back to the 1.0 defaults, not to what an earlier ShapeHints set.
            state.vertexOrdering = n.get<std::string>("vertexOrdering", "UNKNOWN_ORDERING");
            state.shapeType = n.get<std::string>("shapeType", "UNKNOWN_SHAPE_TYPE");
            state.faceType = n.get<std::string>("faceType", "CONVEX");
            state.creaseAngle = n.get<float>("creaseAngle", 0.5f);
            break;
        case K1::IndexedFaceSet: faceSet(n, s, state); return;
        case K1::IndexedLineSet: lineSet(n, s, state); return;
        case K1::PointSet: pointSet(n, s, state); return;
        case K1::Cube: cube(n, s, state); return;
        case K1::Sphere: {
            NodePtr g = make(NodeKind::Sphere, &n);
            g->initValue(Sphere::radius) = n.get<float>("radius", 1);
            shape(s, state, n, g, 0, false);
            return;
        }
        case K1::Cone: case K1::Cylinder: roundShape(n, s, state); return;
        case K1::AsciiText: text(n, s, state); return;
        case K1::PerspectiveCamera: case K1::OrthographicCamera: camera(n, s); return;
        case K1::DirectionalLight: case K1::PointLight: case K1::SpotLight: light(n, s); return;
        case K1::WWWInline: {
            NodePtr in = make(NodeKind::Inline, &n);
            const std::string url = n.get<std::string>("name", {});
            if (!url.empty()) in->initValue(Inline::url) = std::vector<std::string>{url};
            const Vec3f size = n.get<Vec3f>("bboxSize", {});
            // A size without a positive side says nothing about the box, so the Inline keeps its
            // default bounds and the centre is not read.
            if (size.x > 0 || size.y > 0 || size.z > 0) {
                in->initValue(Inline::bboxSize) = size;
                in->initValue(Inline::bboxCenter) = n.get<Vec3f>("bboxCenter", {});
            }
            name(n, in);
            emit(s, in);
            // By now the Inline has its URL, its name and its place in the scene.
            host_.loadInline(*in);
            return;
        }
        case K1::Info: {
            NodePtr info = make(NodeKind::WorldInfo, &n);
            info->initValue(WorldInfo::info) = std::vector<std::string>{n.get<std::string>("string", "<Undefined info>")};
            name(n, info);
            emit(s, info);
            return;
        }
        case K1::Unknown:
            // One warning for each type name, however many such nodes there are. Their children
            // are not walked, so properties inside them have no effect either.
            if (!unknownWarned_[n.typeName]) {
                unknownWarned_[n.typeName] = true;
                report(Severity::Warning, n, "unknown VRML 1.0 node " + n.typeName + "; skipped");
            }
            return;
        }
        state.id = ++nextStateId_; // a property changed the state
    }

    // -- appearance --

    // The material list a binding walks: diffuse colours, or the emissive ones when only
    // they vary (unlit drawings).
    static const std::vector<ColorRGB> &bindingColors(const Node1 &m)
    {
        static const std::vector<ColorRGB> none;
        const auto *diffuse = m.ptr<std::vector<ColorRGB>>("diffuseColor");
        const auto *emissive = m.ptr<std::vector<ColorRGB>>("emissiveColor");
        // A single diffuse colour varies nothing, so an emissive list of several wins over it: one
        // diffuse and five emissive colours give the five. hasSeveral() and colors() both ask
        // here, so the list that is tested is the list that goes into the Color node.
        if ((!diffuse || diffuse->size() <= 1) && emissive && emissive->size() > 1) return *emissive;
        return diffuse ? *diffuse : none;
    }

    Node1::Made &material(const State &state, std::size_t index, bool unlit)
    {
        const Node1 &m = state.material ? *state.material : defaultMaterial_;
        auto &list = const_cast<Node1 &>(m).materials;
        for (Node1::Made &e : list)
            if (e.index == index && e.unlit == unlit) return e;
        // The entry is added before its Material exists, and made refers into the list. Nothing
        // may add to this list until the function returns, or the reference would dangle; make()
        // does not touch it.
        NodePtr &made = list.emplace_back(Node1::Made{index, unlit, nullptr, {}}).material;
        auto pick = [&](std::string_view field, auto fallback) {
            const auto *list = m.ptr<std::vector<decltype(fallback)>>(field);
            // Each field is held to its own last value. With two diffuse colours and one
            // shininess, index 1 takes the second colour and the only shininess. An empty list
            // counts as an absent one.
            return !list || list->empty() ? fallback : (*list)[std::min(index, list->size() - 1)];
        };
        const ColorRGB diffuse = pick("diffuseColor", ColorRGB{0.8f, 0.8f, 0.8f});
        const ColorRGB ambient = pick("ambientColor", ColorRGB{0.2f, 0.2f, 0.2f});
        ColorRGB emissive = pick("emissiveColor", ColorRGB{});
        // VRML97 draws lines and points in the emissive colour; 1.0 viewers in the diffuse one.
        if (unlit && emissive == ColorRGB{}) emissive = diffuse;
        made = make(NodeKind::Material, state.material);
        made->initValue(Material::diffuseColor) = diffuse;
        made->initValue(Material::emissiveColor) = emissive;
        made->initValue(Material::specularColor) = pick("specularColor", ColorRGB{});
        made->initValue(Material::shininess) = std::clamp(pick("shininess", 0.2f), 0.0f, 1.0f);
        made->initValue(Material::transparency) = std::clamp(pick("transparency", 0.0f), 0.0f, 1.0f);
        // VRML97 has a single ambient factor applied to the diffuse colour, where 1.0 has an
        // ambient colour, so the ratio of the two sums is used. The defaults give 0.6 / 2.4 =
        // 0.25. A black diffuse colour would divide by zero and gets 0.2.
        const float d = diffuse.r + diffuse.g + diffuse.b;
        made->initValue(Material::ambientIntensity) =
            d > 0 ? std::clamp((ambient.r + ambient.g + ambient.b) / d, 0.0f, 1.0f) : 0.2f;
        return list.back();
    }

    NodePtr texture(const State &state)
    {
        if (!state.texture) return nullptr;
        Node1 &t = const_cast<Node1 &>(*state.texture);
        if (t.made) return t.made;
        const bool repeatS = t.get<std::string>("wrapS", "REPEAT") != "CLAMP";
        const bool repeatT = t.get<std::string>("wrapT", "REPEAT") != "CLAMP";
        const std::string file = t.get<std::string>("filename", {});
        static const Image noImage;
        const Image *imageField = t.ptr<Image>("image");
        const Image &image = imageField ? *imageField : noImage;
        // The file wins when both a filename and an image are given. The result is kept in made,
        // so shapes that use this Texture2 share one texture node.
        if (!file.empty()) {
            t.made = make(NodeKind::ImageTexture, &t);
            t.made->initValue(ImageTexture::url) = std::vector<std::string>{file};
            t.made->initValue(ImageTexture::repeatS) = repeatS;
            t.made->initValue(ImageTexture::repeatT) = repeatT;
        } else if (image.width > 0 && image.height > 0) {
            t.made = make(NodeKind::PixelTexture, &t);
            t.made->initValue(PixelTexture::image) = image;
            t.made->initValue(PixelTexture::repeatS) = repeatS;
            t.made->initValue(PixelTexture::repeatT) = repeatT;
        }
        return t.made; // nullptr: a Texture2 without an image turns texturing off
    }

    NodePtr textureTransform(const State &state)
    {
        if (!state.texTransform) return nullptr;
        Node1 &t = const_cast<Node1 &>(*state.texTransform);
        if (!t.made) {
            t.made = make(NodeKind::TextureTransform, &t);
            t.made->initValue(TextureTransform::translation) = t.get<Vec2f>("translation", {});
            t.made->initValue(TextureTransform::rotation) = t.get<float>("rotation", 0);
            t.made->initValue(TextureTransform::scale) = t.get<Vec2f>("scaleFactor", {1, 1});
            t.made->initValue(TextureTransform::center) = t.get<Vec2f>("center", {});
        }
        return t.made;
    }

    NodePtr appearance(const State &state, std::size_t index, bool unlit)
    {
        // The texture transform is dropped where there is no texture, so that it does not split
        // otherwise equal Appearances.
        NodePtr tex = texture(state), tt = tex ? textureTransform(state) : nullptr;
        Node1::Made &m = material(state, index, unlit);
        // Plain pointers serve as the key. They stay valid because the tree nodes and
        // scene_.allNodes hold on to the nodes they point at.
        for (const auto &[t, x, a] : m.appearances)
            if (t == tex.get() && x == tt.get()) return a;
        NodePtr a = make(NodeKind::Appearance, nullptr);
        a->initValue(Appearance::material) = m.material;
        a->initValue(Appearance::texture) = tex;
        a->initValue(Appearance::textureTransform) = tt;
        m.appearances.emplace_back(tex.get(), tt.get(), a);
        return a;
    }

    void shape(Scope &s, const State &state, const Node1 &from, NodePtr geometry, std::size_t materialIndex, bool unlit)
    {
        // The name of a 1.0 geometry node goes to its Shape, the node that joins the geometry to
        // its appearance. The geometry node itself is left unnamed.
        NodePtr sh = make(NodeKind::Shape, &from);
        sh->initValue(Shape::appearance) = appearance(state, materialIndex, unlit);
        sh->initValue(Shape::geometry) = std::move(geometry);
        name(from, sh);
        emit(s, std::move(sh));
    }

    // -- geometry --

    NodePtr coordinates(const State &state)
    {
        if (!state.coords) return nullptr;
        Node1 &c = const_cast<Node1 &>(*state.coords);
        if (!c.made) {
            c.made = make(NodeKind::Coordinate, &c);
            // The points are moved out once, and sets that follow share the Coordinate. A
            // Coordinate3 without points gets one default point.
            c.made->initValue(Coordinate::point) = take<Vec3f>(c, "point", {Vec3f{}});
        }
        return c.made;
    }
    NodePtr colors(const State &state)
    {
        if (!state.material) return nullptr;
        Node1 &m = const_cast<Node1 &>(*state.material);
        if (!m.colors) {
            m.colors = make(NodeKind::Color, &m);
            // Copied rather than moved, since material() still reads these colours for the
            // Material nodes.
            m.colors->initValue(Color::color) = bindingColors(m);
        }
        return m.colors;
    }
    static bool hasSeveral(const State &state) { return state.material && bindingColors(*state.material).size() > 1; }
    // A single -1 is the 1.0 default of the index fields, so it means the same as no list.
    static bool isDefaultIndex(const std::vector<std::int32_t> &v) { return v.empty() || (v.size() == 1 && v[0] == -1); }
    // One index per vertex of coordIndex, counting up, with its face ends.
    static std::vector<std::int32_t> sequential(const std::vector<std::int32_t> &coordIndex)
    {
        // Numbers the vertices in drawing order, whichever points they use: 0 1 2 -1 2 1 3 -1
        // becomes 0 1 2 -1 3 4 5 -1. That is how the bindings without _INDEXED hand out their
        // values.
        std::vector<std::int32_t> out;
        out.reserve(coordIndex.size());
        std::int32_t k = 0;
        for (std::int32_t c : coordIndex) out.push_back(c < 0 ? -1 : k++);
        return out;
    }

    // Colours by binding for an indexed set; OVERALL and DEFAULT leave the Material's.
    void bindColors(Node &g, const Node1 &n, const State &state, FieldIndex color, FieldIndex colorIndex,
                    FieldIndex perVertex, bool lines)
    {
        const std::string &b = state.materialBinding;
        // With one colour the Material already says it all, and no Color node is needed.
        if (b == "DEFAULT" || b == "OVERALL" || !hasSeveral(state)) return;
        // The caller must have set the coordIndex of g before, because the running index is built
        // from it.
        const auto &coordIndex = g.mfInt32(lines ? FieldIndex{IndexedLineSet::coordIndex} : FieldIndex{IndexedFaceSet::coordIndex});
        const auto materialIndex = indices(n, "materialIndex");
        const bool indexed = b.ends_with("_INDEXED") && !isDefaultIndex(materialIndex);
        g.initValue(color) = colors(state);
        // PER_VERTEX_INDEXED without a materialIndex leaves colorIndex empty, and VRML97 then
        // picks the colours through coordIndex.
        if (b.starts_with("PER_VERTEX")) {
            g.initValue(perVertex) = true;
            if (!b.ends_with("_INDEXED")) g.initValue(colorIndex) = sequential(coordIndex);
            else if (indexed) g.initValue(colorIndex) = materialIndex;
            return;
        }
        // From here on a colour belongs to a face, or to a polyline in a line set. Without an
        // index VRML97 takes the colours in order, one for each.
        g.initValue(perVertex) = false;
        if (indexed) g.initValue(colorIndex) = materialIndex;
    }

    void faceSet(const Node1 &n, Scope &s, const State &state)
    {
        NodePtr g = make(NodeKind::IndexedFaceSet, &n);
        Node &f = *g;
        f.initValue(IndexedFaceSet::coord) = coordinates(state);
        f.initValue(IndexedFaceSet::coordIndex) = indices(n, "coordIndex");
        // An unknown ordering is drawn as counterclockwise, but solid then stays false, so no side
        // is culled on the strength of a guess. Culling needs both a known ordering and SOLID.
        const bool known = state.vertexOrdering != "UNKNOWN_ORDERING";
        f.initValue(IndexedFaceSet::ccw) = state.vertexOrdering != "CLOCKWISE";
        f.initValue(IndexedFaceSet::solid) = known && state.shapeType == "SOLID";
        f.initValue(IndexedFaceSet::convex) = state.faceType == "CONVEX";
        f.initValue(IndexedFaceSet::creaseAngle) = state.creaseAngle;
        bindColors(f, n, state, IndexedFaceSet::color, IndexedFaceSet::colorIndex, IndexedFaceSet::colorPerVertex, false);
        // Normals: the 1.0 default binding for a face set is per vertex, indexed.
        const std::string &nb = state.normalBinding;
        Node1 *nn = const_cast<Node1 *>(state.normals);
        // One Normal node is made for all the face sets that use it, because the vectors are moved
        // out of the 1.0 node.
        if (nn && !nn->made) {
            nn->made = make(NodeKind::Normal, nn);
            nn->made->initValue(Normal::vector) = take<Vec3f>(*nn, "vector", {});
        }
        // Too few normals for the indices that pick them: generated instead.
        auto enough = [&](const std::vector<std::int32_t> &index, std::size_t count) {
            return std::all_of(index.begin(), index.end(), [&](std::int32_t i) { return i < 0 || std::size_t(i) < count; });
        };
        const auto normalIndex = indices(n, "normalIndex");
        // For a face set a part is a face. DEFAULT counts as indexed but not as per face, which
        // makes it the same as PER_VERTEX_INDEXED.
        const bool perFace = nb.starts_with("PER_FACE") || nb.starts_with("PER_PART");
        const bool byIndex = nb.ends_with("_INDEXED") || nb == "DEFAULT";
        const bool ownIndex = byIndex && !isDefaultIndex(normalIndex);
        const std::size_t normalCount = nn ? nn->made->mfVec3f(Normal::vector).size() : 0;
        // Checks the list VRML97 will look the normals up with: normalIndex if there is one, else
        // coordIndex for an indexed per-vertex binding. With 4 normals, a normalIndex of 0 1 4 -1
        // fails, since 4 is not below 4. If the test fails, or for OVERALL, the normal field stays
        // empty and the normals are generated using creaseAngle.
        if (normalCount && nb != "OVERALL" &&
            (ownIndex ? enough(normalIndex, normalCount)
             : byIndex && !perFace ? enough(f.mfInt32(IndexedFaceSet::coordIndex), normalCount)
                                   : true)) {
            f.initValue(IndexedFaceSet::normal) = nn->made;
            f.initValue(IndexedFaceSet::normalPerVertex) = !perFace;
            // An indexed binding without a list of its own leaves normalIndex empty, so that
            // VRML97 uses coordIndex. PER_VERTEX takes the normals in drawing order and needs the
            // running index for it.
            if (ownIndex) {
                f.initValue(IndexedFaceSet::normalIndex) = normalIndex;
            } else if (!byIndex && !perFace) {
                f.initValue(IndexedFaceSet::normalIndex) = sequential(f.mfInt32(IndexedFaceSet::coordIndex));
            }
        }
        // Coordinates without a texture would have no effect. A Texture2 without an image makes
        // texture() return null and turns them off as well.
        if (state.texCoords && texture(state)) {
            Node1 &t = const_cast<Node1 &>(*state.texCoords);
            if (!t.made) {
                t.made = make(NodeKind::TextureCoordinate, &t);
                t.made->initValue(TextureCoordinate::point) = take<Vec2f>(t, "point", {Vec2f{}});
            }
            f.initValue(IndexedFaceSet::texCoord) = t.made;
            const auto ti = indices(n, "textureCoordIndex");
            if (!isDefaultIndex(ti)) f.initValue(IndexedFaceSet::texCoordIndex) = ti;
        }
        shape(s, state, n, std::move(g), 0, false);
    }

    void lineSet(const Node1 &n, Scope &s, const State &state)
    {
        NodePtr g = make(NodeKind::IndexedLineSet, &n);
        Node &l = *g;
        l.initValue(IndexedLineSet::coord) = coordinates(state);
        // Kept in a local because both branches need it and indices() may empty the 1.0 node's
        // list.
        const auto coordIndex = indices(n, "coordIndex");
        const std::string &b = state.materialBinding;
        if (hasSeveral(state) && (b == "PER_PART" || b == "PER_PART_INDEXED")) {
            // A part of a line set is one segment: each becomes its own polyline.
            std::vector<std::int32_t> segments;
            // 0 1 2 -1 becomes 0 1 -1 1 2 -1; pairs that include an end marker make no segment.
            // VRML97 colours a polyline as a whole or by its vertices, so a colour per segment
            // needs a polyline per segment. It has to be done before bindColors() hands out the
            // colours.
            for (std::size_t i = 0; i + 1 < coordIndex.size(); ++i)
                if (coordIndex[i] >= 0 && coordIndex[i + 1] >= 0)
                    segments.insert(segments.end(), {coordIndex[i], coordIndex[i + 1], -1});
            l.initValue(IndexedLineSet::coordIndex) = std::move(segments);
        } else {
            l.initValue(IndexedLineSet::coordIndex) = coordIndex;
        }
        bindColors(l, n, state, IndexedLineSet::color, IndexedLineSet::colorIndex, IndexedLineSet::colorPerVertex, true);
        shape(s, state, n, std::move(g), 0, true);
    }

    void pointSet(const Node1 &n, Scope &s, const State &state)
    {
        NodePtr g = make(NodeKind::PointSet, &n);
        NodePtr all = coordinates(state);
        static const std::vector<Vec3f> noPoints;
        const auto &points = all ? all->mfVec3f(Coordinate::point) : noPoints;
        // A negative start counts as 0, a start past the end as the end, and a negative count
        // takes all the rest. With 10 points, start 4 and count 3 draw points 4 to 6, and start 12
        // draws none.
        const std::size_t start = static_cast<std::size_t>(std::max(n.get<std::int32_t>("startIndex", 0), 0));
        const std::int32_t count = n.get<std::int32_t>("numPoints", -1);
        const std::size_t from = std::min(start, points.size());
        const std::size_t to = count < 0 ? points.size() : std::min(points.size(), from + static_cast<std::size_t>(count));
        // The whole array can share the Coordinate node with other sets. A part of it needs a node
        // of its own, because a VRML97 PointSet has no start or count.
        if (from == 0 && to == points.size()) {
            g->initValue(PointSet::coord) = all;
        } else {
            NodePtr c = make(NodeKind::Coordinate, state.coords);
            c->initValue(Coordinate::point) = std::vector<Vec3f>(points.begin() + static_cast<std::ptrdiff_t>(from),
                                                                 points.begin() + static_cast<std::ptrdiff_t>(to));
            g->initValue(PointSet::coord) = c;
        }
        const std::string &b = state.materialBinding;
        if (hasSeveral(state) && b != "DEFAULT" && b != "OVERALL") {
            const auto &list = bindingColors(*state.material);
            NodePtr c = make(NodeKind::Color, state.material);
            std::vector<ColorRGB> colors;
            // Colours go by the point's place in the full array, not in the part drawn: with start
            // 4 the first point takes colour 4. Points past the end of the list take its last
            // colour.
            for (std::size_t i = from; i < to; ++i) colors.push_back(list[std::min(i, list.size() - 1)]);
            c->initValue(Color::color) = std::move(colors);
            g->initValue(PointSet::color) = c;
        }
        shape(s, state, n, std::move(g), 0, true);
    }

    void cube(const Node1 &n, Scope &s, const State &state)
    {
        // Half sizes, as the corners below lie on both sides of the origin. The Box doubles them
        // again.
        const float w = n.get<float>("width", 2) / 2, h = n.get<float>("height", 2) / 2, d = n.get<float>("depth", 2) / 2;
        const std::string &b = state.materialBinding;
        if (!hasSeveral(state) || !(b.starts_with("PER_PART") || b.starts_with("PER_FACE"))) {
            NodePtr box = make(NodeKind::Box, &n);
            box->initValue(Box::size) = Vec3f{2 * w, 2 * h, 2 * d};
            shape(s, state, n, std::move(box), 0, false);
            return;
        }
        // A material per face, in 1.0's order: front, back, left, right, top, bottom.
        NodePtr g = make(NodeKind::IndexedFaceSet, &n);
        NodePtr c = make(NodeKind::Coordinate, nullptr);
        c->initValue(Coordinate::point) = std::vector<Vec3f>{{-w, -h, d}, {w, -h, d},  {w, h, d},  {-w, h, d},
                                                             {-w, -h, -d}, {w, -h, -d}, {w, h, -d}, {-w, h, -d}};
        g->initValue(IndexedFaceSet::coord) = c;
        // Points 0 to 3 are the front corners and 4 to 7 the ones behind them. Each face runs
        // counterclockwise as seen from outside, which agrees with the default ccw of the VRML97
        // node; a face wound the other way would be culled.
        g->initValue(IndexedFaceSet::coordIndex) = std::vector<std::int32_t>{
            0, 1, 2, 3, -1, 5, 4, 7, 6, -1, 4, 0, 3, 7, -1, 1, 5, 6, 2, -1, 3, 2, 6, 7, -1, 4, 5, 1, 0, -1};
        // Faces past the last material take the last one.
        const auto &list = bindingColors(*state.material);
        std::vector<std::int32_t> faceColors;
        // Two materials give 0 1 1 1 1 1.
        for (std::size_t i = 0; i < 6; ++i) faceColors.push_back(static_cast<std::int32_t>(std::min(i, list.size() - 1)));
        g->initValue(IndexedFaceSet::color) = colors(state);
        g->initValue(IndexedFaceSet::colorIndex) = std::move(faceColors);
        g->initValue(IndexedFaceSet::colorPerVertex) = false;
        shape(s, state, n, std::move(g), 0, false);
    }

    // Cone and Cylinder: their parts, one shape per part when each has its material.
    void roundShape(const Node1 &n, Scope &s, const State &state)
    {
        const bool cone = n.kind() == K1::Cone;
        const std::string parts = n.get<std::string>("parts", "ALL");
        // Splits the mask at its bars and compares whole words. ALL selects any part asked for,
        // and is also what an absent field counts as.
        auto has = [&](std::string_view part) {
            std::string_view rest = parts;
            while (!rest.empty()) {
                const std::size_t bar = rest.find('|');
                const std::string_view w = rest.substr(0, bar);
                if (w == part || w == "ALL") return true;
                rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
            }
            return false;
        };
        const bool side = has("SIDES"), top = !cone && has("TOP"), bottom = has("BOTTOM");
        const float height = n.get<float>("height", 2);
        const float radius = cone ? n.get<float>("bottomRadius", 1) : n.get<float>("radius", 1);
        // The VRML97 nodes can switch their parts on and off, so a part with its own material is
        // the same Cone or Cylinder made again with that one part showing.
        auto make1 = [&](bool sd, bool tp, bool bt) {
            NodePtr g = make(cone ? NodeKind::Cone : NodeKind::Cylinder, &n);
            if (cone) {
                g->initValue(Cone::side) = sd, g->initValue(Cone::bottom) = bt;
                g->initValue(Cone::height) = height, g->initValue(Cone::bottomRadius) = radius;
            } else {
                g->initValue(Cylinder::side) = sd, g->initValue(Cylinder::top) = tp, g->initValue(Cylinder::bottom) = bt;
                g->initValue(Cylinder::height) = height, g->initValue(Cylinder::radius) = radius;
            }
            return g;
        };
        const std::string &b = state.materialBinding;
        if (hasSeveral(state) && (b.starts_with("PER_PART") || b.starts_with("PER_FACE"))) {
            // Materials go to sides, top, bottom in that order (a cone has no top).
            if (side) shape(s, state, n, make1(true, false, false), 0, false);
            if (top) shape(s, state, n, make1(false, true, false), 1, false);
            // The index belongs to the part and does not close up when one is missing: the bottom
            // of a cylinder without its top still takes material 2.
            if (bottom) shape(s, state, n, make1(false, false, true), cone ? 1 : 2, false);
            return;
        }
        if (side || top || bottom) shape(s, state, n, make1(side, top, bottom), 0, false);
    }

    void text(const Node1 &n, Scope &s, const State &state)
    {
        NodePtr t = make(NodeKind::Text, &n);
        t->initValue(Text::string) = n.get<std::vector<std::string>>("string", {});
        const auto width = n.get<std::vector<float>>("width", {});
        // A width of 0 means the natural length in both versions, so a list without a positive
        // entry is left out.
        if (std::any_of(width.begin(), width.end(), [](float w) { return w > 0; })) t->initValue(Text::length) = width;
        // Made for each text and not shared, because VRML97 keeps justification and spacing in the
        // FontStyle where 1.0 has them in AsciiText. Two texts under one 1.0 FontStyle may differ
        // in them.
        NodePtr fs = make(NodeKind::FontStyle, state.fontStyle);
        const std::string just = n.get<std::string>("justification", "LEFT");
        fs->initValue(FontStyle::justify) =
            std::vector<std::string>{just == "CENTER" ? "MIDDLE" : just == "RIGHT" ? "END" : "BEGIN"};
        fs->initValue(FontStyle::spacing) = n.get<float>("spacing", 1);
        if (const Node1 *f = state.fontStyle) {
            fs->initValue(FontStyle::size) = f->get<float>("size", 10);
            const std::string family = f->get<std::string>("family", "SERIF");
            fs->initValue(FontStyle::family) = std::vector<std::string>{family == "SANS" ? "SANS"
                                                                       : family == "TYPEWRITER" ? "TYPEWRITER"
                                                                                                 : "SERIF"};
            const std::string style = f->get<std::string>("style", "NONE");
            // The mask is one string such as BOLD|ITALIC, so a search finds either word in either
            // order.
            const bool bold = style.find("BOLD") != std::string::npos, italic = style.find("ITALIC") != std::string::npos;
            fs->initValue(FontStyle::style) = std::string(bold && italic ? "BOLDITALIC" : bold ? "BOLD" : italic ? "ITALIC" : "PLAIN");
        } else {
            fs->initValue(FontStyle::size) = 10.0f; // 1.0's default size
        }
        t->initValue(Text::fontStyle) = std::move(fs);
        shape(s, state, n, std::move(t), 0, false);
    }

    void camera(const Node1 &n, Scope &s)
    {
        NodePtr v = make(NodeKind::Viewpoint, &n);
        v->initValue(Viewpoint::position) = n.get<Vec3f>("position", {0, 0, 1});
        v->initValue(Viewpoint::orientation) = n.get<Rotation>("orientation", {});
        if (n.kind() == K1::OrthographicCamera) {
            // The height seen at the focal distance, as a perspective's angle there.
            const float h = n.get<float>("height", 2), f = n.get<float>("focalDistance", 5);
            // A height of 2 at distance 5 gives 2 * atan2(1, 5) = 0.395. The clamp keeps the angle
            // between 0 and pi, the range VRML97 allows for fieldOfView.
            v->initValue(Viewpoint::fieldOfView) = std::clamp(2 * std::atan2(h / 2, f), 0.01f, 3.1f);
            if (!orthoWarned_) {
                orthoWarned_ = true;
                report(Severity::Warning, n, "OrthographicCamera is shown as a perspective view of the same height");
            }
        } else {
            v->initValue(Viewpoint::fieldOfView) = std::clamp(n.get<float>("heightAngle", 0.785398f), 0.01f, 3.1f);
        }
        // Named cameras are counted too: after a first camera named Front, an unnamed one is
        // called Camera 2.
        ++cameras_;
        v->initValue(Viewpoint::description) = n.name.empty() ? "Camera " + std::to_string(cameras_) : n.name;
        name(n, v);
        emit(s, v);
    }

    void light(const Node1 &n, Scope &s)
    {
        const bool on = n.get<bool>("on", true);
        const float intensity = std::clamp(n.get<float>("intensity", 1), 0.0f, 1.0f);
        const ColorRGB color = n.get<ColorRGB>("color", {1, 1, 1});
        if (n.kind() == K1::DirectionalLight) {
            NodePtr l = make(NodeKind::DirectionalLight, &n);
            l->initValue(DirectionalLight::on) = on;
            l->initValue(DirectionalLight::intensity) = intensity;
            l->initValue(DirectionalLight::color) = color;
            // The light is put directly into the scope's Group and not under a Transform by
            // emit(), so the accumulated matrix has to be applied to its direction here.
            l->initValue(DirectionalLight::direction) = s.m.vector(n.get<Vec3f>("direction", {0, 0, -1}));
            name(n, l);
            // The light and what follows in its Separator go into one Group, its scope.
            constexpr int kMaxLightGroups = 8; // past these, the light shares the last one's scope
            // Each light opens its Group inside the one before it, so the cap also bounds how much
            // a run of lights deepens the output.
            if (s.lightGroups < kMaxLightGroups) {
                NodePtr g = make(NodeKind::Group, nullptr);
                append(*s.group, s.children, g);
                s.group = g.get();
                s.children = Group::children;
                // run belongs to the Group outside. If it were kept, the next shape would be added
                // there and miss the light. The matrix stays, because the new Group lies in the
                // same frame, and emit() opens a new Transform with it.
                s.run.reset();
                ++s.lightGroups;
            }
            append(*s.group, s.children, std::move(l));
            return;
        }
        const bool spot = n.kind() == K1::SpotLight;
        NodePtr l = make(spot ? NodeKind::SpotLight : NodeKind::PointLight, &n);
        // 1.0 lights reach everywhere, without falloff.
        constexpr float kEverywhere = 1e9f;
        if (spot) {
            l->initValue(SpotLight::on) = on, l->initValue(SpotLight::intensity) = intensity;
            l->initValue(SpotLight::color) = color;
            // Location and direction stay as written, because emit() puts the light under the
            // Transform for the current matrix.
            l->initValue(SpotLight::location) = n.get<Vec3f>("location", {0, 0, 1});
            l->initValue(SpotLight::direction) = n.get<Vec3f>("direction", {0, 0, -1});
            const float cutOff = std::clamp(n.get<float>("cutOffAngle", 0.785398f), 0.0f, 1.570796f);
            const float dropOff = std::clamp(n.get<float>("dropOffRate", 0), 0.0f, 1.0f);
            l->initValue(SpotLight::cutOffAngle) = cutOff;
            // A rate of 0 makes the beam as wide as the cone, which lights it evenly, and a rate
            // of 1 narrows the beam to nothing. A cutoff of 0.8 with a rate of 0.25 gives 0.6.
            l->initValue(SpotLight::beamWidth) = cutOff * (1 - dropOff);
            l->initValue(SpotLight::radius) = kEverywhere;
        } else {
            l->initValue(PointLight::on) = on, l->initValue(PointLight::intensity) = intensity;
            l->initValue(PointLight::color) = color;
            l->initValue(PointLight::location) = n.get<Vec3f>("location", {0, 0, 1});
            l->initValue(PointLight::radius) = kEverywhere;
        }
        name(n, l);
        emit(s, std::move(l));
    }
};

} // namespace

bool readVrml1(ReaderHost &host, Scene &scene, std::string_view text, const std::string &url)
{
    // The reader and its 1.0 tree last for this call alone; the nodes it made live on in the
    // scene.
    Reader1 r(host, scene, text, url);
    return r.read();
}

} // namespace vistaro::vrml
