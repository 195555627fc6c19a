/*
 * Builds the GLSL text of the surface programs from a mask of feature bits, and holds the fixed
 * background pair. A surface source is a prelude of 0/1 macros followed by the stage's body; the
 * vertex and fragment stages also share the lighting text, so the same equation can run in either.
 * The stages agree on their inputs and outputs only through those macros, so one program needs the
 * same mask for all its stages. Dashed lines add a geometry stage, whose pixel distances the
 * fragment stage looks up in a linePattern mask.
 */
#include "render/detail/Shaders.h"

#include <string>

namespace vistaro::render::shaders {

// Surfaces, lines and points. Lighting is evaluated per fragment in world space with the
// ISO/IEC 14772-1 §4.14 equations; the texture/colour tables of §4.14.2/§4.14.3 pick the
// diffuse factor and alpha. The features a draw does not use are compiled out (see
// surfacePrelude): a software rasteriser runs every branch of a shader for every pixel.
namespace {

// Each macro is defined as 1 or 0, never left out, because the bodies test them with #if and also
// use COLORS as a number in an expression. Mask 5 (kLit | kColors) gives LIT 1, COLORS 1 and 0 for
// the rest.
std::string surfacePrelude(unsigned features)
{
    auto flag = [&](const char *name, unsigned bit) {
        return std::string("#define ") + name + ((features & bit) ? " 1\n" : " 0\n");
    };
    // #version has to come first in a GLSL source, so the surface bodies carry none. Some bits
    // depend on others: VERTEX_LIGHTING calls shade(), which exists only under LIT; COLOR_ALPHA
    // reads vColor, which needs COLORS or VERTEX_LIGHTING; LOCAL_LIGHTS and MULTI_TEXTURE change
    // nothing without LIT and TEXTURE. A new feature needs its flag here as well as its bit in the
    // enum.
    return "#version 330 core\n" + flag("LIT", kLit) + flag("TEXTURE", kTexture) + flag("COLORS", kColors) +
           flag("LOCAL_LIGHTS", kLocalLights) + flag("FOG", kFog) + flag("VERTEX_LIGHTING", kVertexLighting) +
           flag("COLOR_ALPHA", kColorAlpha) + flag("LINE_PATTERN", kLinePattern) +
           flag("MULTI_TEXTURE", kMultiTexture);
}

// The §4.14 lighting equation, in whichever stage lights (see kVertexLighting).
const char *const surfaceLighting = R"(
#define MAX_LIGHTS 17
uniform vec3 uDiffuse;
uniform vec3 uSpecular;
uniform vec3 uEmissive;
uniform float uAmbientIntensity;
uniform float uShininess;
uniform float uTransparency;
uniform vec3 uEye;

struct Surface {
    vec3 diffuse, specular, emissive;
    float ambientIntensity, shininess, transparency;
};
Surface frontSurface()
{
    return Surface(uDiffuse, uSpecular, uEmissive, uAmbientIntensity, uShininess, uTransparency);
}
#if LIT
uniform int uLightCount;
uniform vec4 uLightPosition[MAX_LIGHTS];  // xyz, w = 0 directional, 1 point, 2 spot
uniform vec3 uLightDirection[MAX_LIGHTS]; // direction the light travels
uniform vec3 uLightColor[MAX_LIGHTS];
uniform vec4 uLightTerms[MAX_LIGHTS];     // intensity, ambientIntensity, beamWidth, cutOffAngle
#if LOCAL_LIGHTS
uniform vec4 uLightAttenuation[MAX_LIGHTS]; // constant, linear, quadratic, radius
#endif

vec3 lightFrom(int i, vec3 P, vec3 N, vec3 V, vec3 diffuse, Surface m)
{
    vec4 terms = uLightTerms[i];
    vec3 L = -uLightDirection[i];
    float attenuation = 1.0;
    float spot = 1.0;
#if LOCAL_LIGHTS
    vec4 pos = uLightPosition[i];
    if (pos.w >= 0.5) {
        vec3 d = pos.xyz - P;
        float dist = length(d);
        vec4 att = uLightAttenuation[i];
        if (dist > att.w) return vec3(0.0);
        L = dist > 0.0 ? d / dist : N;
        attenuation = 1.0 / max(att.x + att.y * dist + att.z * dist * dist, 1.0);
        if (pos.w > 1.5) {
            float angle = acos(clamp(dot(-L, uLightDirection[i]), -1.0, 1.0));
            if (angle > terms.w) return vec3(0.0);
            if (angle > terms.z) spot = (angle - terms.w) / (terms.z - terms.w);
        }
    }
#endif
    float nl = max(dot(N, L), 0.0);
    vec3 ambient = terms.y * diffuse * m.ambientIntensity;
    vec3 lit = terms.x * diffuse * nl;
#if !VERTEX_LIGHTING // only diffuse-only materials are lit at the vertices
    if (nl > 0.0) {
        float e = m.shininess * 128.0;
        float nh = max(dot(N, normalize(L + V)), 0.0);
        lit += terms.x * m.specular * (e > 0.0 ? pow(nh, e) : 1.0);
    }
#endif
    return uLightColor[i] * (attenuation * spot) * (ambient + lit);
}

// N of unit length, on the viewer's side of the surface.
vec3 shade(vec3 fromEye, vec3 N, vec3 base, Surface m)
{
    vec3 P = uEye + fromEye;
    vec3 V = normalize(-fromEye);
    vec3 color = m.emissive;
    for (int i = 0; i < uLightCount; ++i) color += lightFrom(i, P, N, V, base, m);
    return clamp(color, 0.0, 1.0);
}
#endif
)";

// The attribute locations are fixed here, and vertex arrays must match them. A zero normal passes
// through as zero, which the fragment stage takes as a request for the facet's plane; with
// VERTEX_LIGHTING it would be normalized, so real normals are required. There aColor must be
// copied to vColor first, since shade() reads it back as the base colour before the result
// overwrites it. Under LINE_PATTERN the outputs are renamed for the geometry stage, which forwards
// only colour and fog position, so dashed draws cannot use texture or per-fragment lighting.
const char *const surfaceVertex = R"(
#if LINE_PATTERN // the geometry stage passes these on under their own names
#define vColor vsColor
#define vFromEye vsFromEye
#endif
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aNormal;
#if TEXTURE
layout(location = 2) in vec2 aTexCoord;
uniform mat3 uTextureMatrix;
out vec2 vTexCoord;
#if MULTI_TEXTURE
layout(location = 4) in vec2 aStageCoord1;
layout(location = 5) in vec2 aStageCoord2;
layout(location = 6) in vec2 aStageCoord3;
uniform mat3 uStageMatrix[3];
out vec2 vStageCoord[3];
#endif
#endif
#if COLORS
layout(location = 3) in vec4 aColor;
#endif
#if COLORS || VERTEX_LIGHTING
out vec4 vColor;
#endif

uniform mat4 uModel;
uniform mat3 uNormalMatrix;
uniform mat4 uViewProjection;
uniform float uPointSize;

// From the eye rather than the origin: small values near the viewer keep the
// derivatives of facet-lit triangles precise in worlds far from the origin.
#if (LIT && !VERTEX_LIGHTING) || FOG
out vec3 vFromEye;
#endif
#if LIT && !VERTEX_LIGHTING
out vec3 vNormal;
#endif

void main()
{
    vec4 world = uModel * vec4(aPosition, 1.0);
    vec3 fromEye = world.xyz - uEye;
#if (LIT && !VERTEX_LIGHTING) || FOG
    vFromEye = fromEye;
#endif
#if LIT && !VERTEX_LIGHTING
    vNormal = uNormalMatrix * aNormal.xyz;
#endif
#if TEXTURE
    vTexCoord = (uTextureMatrix * vec3(aTexCoord, 1.0)).xy;
#if MULTI_TEXTURE
    vStageCoord[0] = (uStageMatrix[0] * vec3(aStageCoord1, 1.0)).xy;
    vStageCoord[1] = (uStageMatrix[1] * vec3(aStageCoord2, 1.0)).xy;
    vStageCoord[2] = (uStageMatrix[2] * vec3(aStageCoord3, 1.0)).xy;
#endif
#endif
#if COLORS
    vColor = aColor;
#endif
#if VERTEX_LIGHTING
    // Front faces only (back faces are culled), every vertex with its normal.
    vColor = vec4(shade(fromEye, normalize(uNormalMatrix * aNormal.xyz), COLORS != 0 ? vColor.rgb : uDiffuse,
                        frontSurface()), COLORS != 0 ? vColor.a : 1.0);
#endif
#if !LIT // lit programs draw triangles only; an output fewer costs a software vertex stage
    gl_PointSize = uPointSize;
#endif
    gl_Position = uViewProjection * world;
}
)";

// Works in order: dash test, material side, base colour and alpha, texture, lighting, fog. With
// line factor 2, a fragment 17 pixels along reads pattern bit 8, which 0x00FF leaves off, so it is
// discarded; at 33 pixels the index wraps to bit 0 and it is drawn. Fog factor 1 keeps the colour:
// linear fog of range 100 gives 0.75 at distance 25. From the range outwards the factor stays 0,
// which also keeps the exponential form from dividing by zero. Under VERTEX_LIGHTING the texture
// code is compiled out too.
const char *const surfaceFragment = R"(
#if (LIT && !VERTEX_LIGHTING) || FOG
in vec3 vFromEye;
#endif
#if LIT && !VERTEX_LIGHTING
in vec3 vNormal;
#endif
#if TEXTURE
in vec2 vTexCoord;
uniform int uTexComponents;    // 1..4
uniform bool uTextureModulates; // X3D 4.0: colour and alpha multiply, for every kind
uniform sampler2D uTexture;
#if MULTI_TEXTURE
in vec2 vStageCoord[3];
uniform sampler2D uStage1;
uniform sampler2D uStage2;
uniform sampler2D uStage3;
uniform int uStageCount;   // 1..4
uniform int uStageMode[4]; // render::TextureMode

// X3D MultiTexture's modes on the colour, the texture as the first argument, what came
// before as the second. Alpha multiplies but where the mode picks one argument: a
// difference or a signed sum of alphas would hide the shape.
vec4 combine(int mode, vec4 t, vec4 c)
{
    vec3 r;
    float a = t.a * c.a;
    if (mode == 0) r = t.rgb * c.rgb;
    else if (mode == 1 || mode == 9) { r = t.rgb; a = t.a; }
    else if (mode == 2) r = 2.0 * t.rgb * c.rgb;
    else if (mode == 3) r = 4.0 * t.rgb * c.rgb;
    else if (mode == 4) r = t.rgb + c.rgb;
    else if (mode == 5) r = t.rgb + c.rgb - 0.5;
    else if (mode == 6) r = 2.0 * (t.rgb + c.rgb - 0.5);
    else if (mode == 7) r = t.rgb + c.rgb - t.rgb * c.rgb;
    else if (mode == 8) r = t.rgb - c.rgb;
    else { r = c.rgb; a = c.a; }
    return vec4(clamp(r, 0.0, 1.0), a);
}
#endif
#endif
#if COLORS || VERTEX_LIGHTING
in vec4 vColor;
#endif
out vec4 fragColor;

#if LINE_PATTERN
noperspective in float vLinePixels;
uniform int uLinePattern;
uniform float uLineFactor; // pixels per pattern bit: wide lines get longer dashes
#endif

uniform bool uUnlitEmissive;   // lines and points with a Material take its emissiveColor
// X3D TwoSidedMaterial with separateBackColor: back faces take these.
uniform bool uSeparateBack;
uniform vec3 uBackDiffuse;
uniform vec3 uBackSpecular;
uniform vec3 uBackEmissive;
uniform float uBackAmbientIntensity;
uniform float uBackShininess;
uniform float uBackTransparency;

#if FOG
uniform int uFogType;          // 1 linear, 2 exponential
uniform vec3 uFogColor;
uniform float uFogRange;
#endif

void main()
{
#if LINE_PATTERN
    if (((uLinePattern >> (int(vLinePixels / uLineFactor) & 15)) & 1) == 0) discard;
#endif
    Surface m = frontSurface();
    if (uSeparateBack && !gl_FrontFacing)
        m = Surface(uBackDiffuse, uBackSpecular, uBackEmissive, uBackAmbientIntensity, uBackShininess, uBackTransparency);
    float alpha = 1.0 - m.transparency;
#if COLOR_ALPHA
    alpha = vColor.a;
#endif
#if VERTEX_LIGHTING
    vec3 color = vColor.rgb;
#else
#if COLORS
    vec3 base = vColor.rgb;
#elif LIT
    vec3 base = m.diffuse;
#else
    vec3 base = uUnlitEmissive ? uEmissive : vec3(1.0);
#endif
#if TEXTURE && MULTI_TEXTURE
    vec4 stages = combine(uStageMode[0], texture(uTexture, vTexCoord), vec4(base, alpha));
    if (uStageCount > 1) stages = combine(uStageMode[1], texture(uStage1, vStageCoord[0]), stages);
    if (uStageCount > 2) stages = combine(uStageMode[2], texture(uStage2, vStageCoord[1]), stages);
    if (uStageCount > 3) stages = combine(uStageMode[3], texture(uStage3, vStageCoord[2]), stages);
    base = stages.rgb;
    alpha = stages.a;
    if (alpha <= 0.0) discard;
#elif TEXTURE
    vec4 tex = texture(uTexture, vTexCoord);
    if (uTexComponents <= 2) base *= tex.r;
    else if (uTextureModulates) base *= tex.rgb;
    else base = tex.rgb;
    if (uTexComponents == 2 || uTexComponents == 4) alpha = uTextureModulates ? alpha * tex.a : tex.a;
    // Only a texture's alpha can reach zero in an opaque draw; a shader that may discard
    // loses the early depth test.
    if (alpha <= 0.0) discard;
#endif
    vec3 color = base;
#if LIT
    vec3 N = vNormal;
    if (dot(N, N) < 1e-12) {
        // No normal: the triangle's plane, which faces the viewer on either side.
        N = cross(dFdx(vFromEye), dFdy(vFromEye));
        if (dot(N, N) == 0.0) N = -vFromEye;
    } else if (!gl_FrontFacing) {
        N = -N;
    }
    color = shade(vFromEye, normalize(N), base, m);
#endif
#endif
#if FOG
    float d = length(vFromEye);
    float f = 0.0;
    if (d < uFogRange) f = uFogType == 1 ? (uFogRange - d) / uFogRange : exp(-d / (uFogRange - d));
    color = mix(uFogColor, color, f);
#endif
    fragColor = vec4(color, alpha);
}
)";

// Each segment's length on screen, for the fragments' place in the pattern (which starts
// afresh at every segment, as glLineStipple's does for separate lines).
const char *const surfaceGeometry = R"(
layout(lines) in;
layout(line_strip, max_vertices = 2) out;
uniform vec2 uViewport;
noperspective out float vLinePixels;
#if COLORS
in vec4 vsColor[];
out vec4 vColor;
#endif
#if FOG
in vec3 vsFromEye[];
out vec3 vFromEye;
#endif

vec2 pixels(vec4 p) { return p.xy / max(p.w, 1e-6) * 0.5 * uViewport; }

void main()
{
    float len = distance(pixels(gl_in[0].gl_Position), pixels(gl_in[1].gl_Position));
    for (int i = 0; i < 2; ++i) {
        gl_Position = gl_in[i].gl_Position;
        vLinePixels = i == 0 ? 0.0 : len;
#if COLORS
        vColor = vsColor[i];
#endif
#if FOG
        vFromEye = vsFromEye[i];
#endif
        EmitVertex();
    }
    EndPrimitive();
}
)";

} // namespace

// No lighting text is added, as this stage only measures and forwards. Half the viewport turns
// normalized device units into pixels: ends at x -0.5 and 0.5 in an 800 pixel wide viewport are
// 400 apart. It runs before clipping, so w can be zero or negative, hence the floor of 1e-6 in the
// divide. The noperspective output makes the distance grow evenly on screen, so dashes keep their
// length on lines that recede.
std::string surfaceGeometrySource(unsigned features) { return surfacePrelude(features) + surfaceGeometry; }

// A result of 0 must select a program without kLinePattern: given to uLinePattern it would discard
// every fragment. Type 1, negative and unknown types all end up there.
unsigned linePattern(int lineType)
{
    // Bits are read from the lowest up, so 0x18FF is eight on, three off, two on (bits 11 and 12),
    // three off. Each mask starts with bit 0 on and ends with high bits off: a segment begins with
    // a dash, and a gap remains where the pattern repeats.
    switch (lineType) {
    case 2: return 0x00FF; // 8 on, 8 off
    case 3: return 0x3333; // 2 on, 2 off
    case 4: return 0x18FF; // 8 on, 3 off, 2 on, 3 off
    case 5: return 0x333F; // 6 on, 2 off, then two dots
    default: return 0;
    }
}

// The lighting text goes before the body because GLSL needs declarations before use: main() takes
// uEye, uDiffuse and shade() from it.
std::string surfaceVertexSource(unsigned features) { return surfacePrelude(features) + surfaceLighting + surfaceVertex; }

// The lighting text takes the material as a parameter, so back faces with their own colours go
// through the same equation. uLightCount must not exceed 17, the size of the light arrays. A spot
// fades between beamWidth and cutOffAngle: with 0.5 and 1.0, an angle of 0.75 gives (0.75 - 1.0) /
// (0.5 - 1.0) = 0.5. If beamWidth is not below cutOffAngle, the cut-off test returns first and the
// division is never reached. The attenuation divisor is at least 1, so a light is never amplified
// near its position.
std::string surfaceFragmentSource(unsigned features)
{
    // Unlit programs need the lighting text as well: outside its LIT block it declares uEmissive
    // and frontSurface(), which main() uses for colour and transparency.
    return surfacePrelude(features) + surfaceLighting + surfaceFragment;
}

// Full-screen triangle; the direction of each pixel picks the sky/ground gradient colour
// (angles from the zenith and nadir) and the panorama face it looks at.
const char *const backgroundVertex = R"(#version 330 core
uniform mat4 uInverseProjection;
uniform mat3 uInverseRotation;   // view space -> Background space
out vec3 vDirection;
void main()
{
    vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);
    vec4 v = uInverseProjection * vec4(p, 1.0, 1.0);
    vDirection = uInverseRotation * (v.xyz / v.w);
    gl_Position = vec4(p, 1.0, 1.0);
}
)";

// Angles must ascend and counts stay within 16; uSkyCount must be at least 1, as the last sky
// colour is read at count - 1. Past its last angle the sky keeps that colour, while the ground
// reports outside and leaves the sky showing. The largest component of d picks the face, so the
// divisor w is never zero: d along (0.3, 0, -1) hits the front at u = 0.5 + 0.5 * 0.3 = 0.65.
// Faces are indexed by constants, as GLSL 3.30 demands for sampler arrays, and level 0 is read
// explicitly because derivatives are undefined inside such branches.
const char *const backgroundFragment = R"(#version 330 core
#define MAX_COLORS 16
in vec3 vDirection;
out vec4 fragColor;

uniform int uSkyCount;
uniform vec3 uSkyColor[MAX_COLORS];
uniform float uSkyAngle[MAX_COLORS];     // angle of colour i from the zenith; [0] = 0
uniform int uGroundCount;
uniform vec3 uGroundColor[MAX_COLORS];
uniform float uGroundAngle[MAX_COLORS];  // angle of colour i from the nadir; [0] = 0
uniform bool uHasFace[6];
uniform sampler2D uFace[6];              // front back left right top bottom

vec3 gradient(float angle, int count, bool sky, out bool inside)
{
    inside = true;
    for (int i = 1; i < count; ++i) {
        float a0 = sky ? uSkyAngle[i - 1] : uGroundAngle[i - 1];
        float a1 = sky ? uSkyAngle[i] : uGroundAngle[i];
        if (angle <= a1) {
            float t = a1 > a0 ? (angle - a0) / (a1 - a0) : 1.0;
            return sky ? mix(uSkyColor[i - 1], uSkyColor[i], t) : mix(uGroundColor[i - 1], uGroundColor[i], t);
        }
    }
    inside = sky;
    return sky ? uSkyColor[count - 1] : vec3(0.0);
}

vec4 face(sampler2D s, vec3 d, vec3 f, vec3 r, vec3 u)
{
    float w = dot(d, f);
    vec2 uv = vec2(0.5 + 0.5 * dot(d, r) / w, 0.5 + 0.5 * dot(d, u) / w);
    return textureLod(s, uv, 0.0);
}

void main()
{
    vec3 d = normalize(vDirection);
    bool inside;
    vec3 color = gradient(acos(clamp(d.y, -1.0, 1.0)), uSkyCount, true, inside);
    if (uGroundCount > 1) {
        vec3 g = gradient(acos(clamp(-d.y, -1.0, 1.0)), uGroundCount, false, inside);
        if (inside) color = g;
    }
    vec3 a = abs(d);
    vec4 p = vec4(0.0);
    if (a.z >= a.x && a.z >= a.y) {
        if (d.z < 0.0 && uHasFace[0]) p = face(uFace[0], d, vec3(0, 0, -1), vec3(1, 0, 0), vec3(0, 1, 0));
        if (d.z > 0.0 && uHasFace[1]) p = face(uFace[1], d, vec3(0, 0, 1), vec3(-1, 0, 0), vec3(0, 1, 0));
    } else if (a.x >= a.y) {
        if (d.x < 0.0 && uHasFace[2]) p = face(uFace[2], d, vec3(-1, 0, 0), vec3(0, 0, -1), vec3(0, 1, 0));
        if (d.x > 0.0 && uHasFace[3]) p = face(uFace[3], d, vec3(1, 0, 0), vec3(0, 0, 1), vec3(0, 1, 0));
    } else {
        if (d.y > 0.0 && uHasFace[4]) p = face(uFace[4], d, vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 0, 1));
        if (d.y < 0.0 && uHasFace[5]) p = face(uFace[5], d, vec3(0, -1, 0), vec3(1, 0, 0), vec3(0, 0, -1));
    }
    fragColor = vec4(mix(color, p.rgb, p.a), 1.0);
}
)";

} // namespace vistaro::render::shaders
