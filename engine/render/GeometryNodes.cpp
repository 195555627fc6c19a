/*
 * Turns a geometry node into drawable meshes and gives the number that tells when they are out of
 * date. Text is laid out here from its own fields and its FontStyle, while other geometry goes to
 * the geometry builders. The version function makes the same split, so a node kind that gets its
 * own path in one needs it in the other.
 */
#include "render/GeometryNodes.h"

#include "geometry/Budget.h"
#include "geometry/Build.h"
#include "render/detail/TextMesh.h"

namespace vistaro::render {

using namespace vrml;

namespace {

TextInput textInput(const Node &node)
{
    TextInput in;
    in.strings = node.mfString(Text::string);
    in.length = node.mfFloat(Text::length);
    in.maxExtent = node.sfFloat(Text::maxExtent);
    // Without a FontStyle node the parameters keep the defaults of FontStyleParams.
    if (const Node *fs = node.sfNodeConcrete(Text::fontStyle); fs && fs->is(NodeKind::FontStyle)) {
        FontStyleParams &p = in.fontStyle;
        p.family = fs->mfString(FontStyle::family);
        p.horizontal = fs->sfBool(FontStyle::horizontal);
        p.justify = fs->mfString(FontStyle::justify);
        p.leftToRight = fs->sfBool(FontStyle::leftToRight);
        p.size = fs->sfFloat(FontStyle::size);
        p.spacing = fs->sfFloat(FontStyle::spacing);
        p.style = fs->sfString(FontStyle::style);
        p.topToBottom = fs->sfBool(FontStyle::topToBottom);
    }
    return in;
}

} // namespace

std::vector<std::shared_ptr<const geometry::Mesh>> buildGeometryNode(const Node &node,
                                                                     const geometry::Tessellation &tessellation,
                                                                     vrml::DiagnosticSink &warnings,
                                                                     vrml::LoadBudget *budget, bool texCoords)
{
    std::vector<std::shared_ptr<const geometry::Mesh>> out;
    const Node *n = node.concrete();
    if (n && n->is(NodeKind::Text)) {
        TextInput in = textInput(*n);
        in.budget = budget;
        in.label = geometry::nodeLabel(*n);
        auto mesh = std::make_shared<geometry::Mesh>(buildTextMesh(in, &warnings));
        // Empty meshes are dropped on both paths, so callers can take an empty list to mean
        // nothing to draw.
        if (!mesh->indices.empty()) out.push_back(std::move(mesh));
        return out;
    }
    // Flat faces come without normals: the surface shader lights them by their plane.
    geometry::BuildOptions options{tessellation, true, budget, texCoords};
    // Gets the node as passed in, not its concrete node; this path also takes nodes whose
    // concrete() is null.
    for (geometry::Mesh &m : geometry::buildGeometry(node, warnings, options))
        if (!m.indices.empty()) out.push_back(std::make_shared<const geometry::Mesh>(std::move(m)));
    return out;
}

bool shapeIsTextured(const Node &shape)
{
    const Node *a = shape.sfNodeConcrete(Shape::appearance);
    return a && a->is(NodeKind::Appearance) && a->sfNodeConcrete(vrml::Appearance::texture);
}

std::uint64_t geometryVersion(const Node &node)
{
    const Node *n = node.concrete();
    if (n && n->is(NodeKind::Text)) {
        const Node *fs = n->sfNodeConcrete(Text::fontStyle);
        // Versions 3, 5 and 2 sum to 10, and a FontStyle edit that raises its version to 3 makes
        // it 11. The sum is useful only for comparison with an earlier one.
        return node.version() + n->version() + (fs ? fs->version() : 0);
    }
    std::uint64_t v = 0;
    for (const auto &part : geometry::geometryStamp(node).parts) v += part.version;
    return v;
}

} // namespace vistaro::render
