#include "render/detail/Shaders.h"

#include <string>

namespace vistaro::render::shaders {

// Surfaces, lines and points. Lighting is evaluated per fragment in world space with the
// ISO/IEC 14772-1 §4.14 equations; the texture/colour tables of §4.14.2/§4.14.3 pick the
// diffuse factor and alpha. The features a draw does not use are compiled out (see
// surfacePrelude): a software rasteriser runs every branch of a shader for every pixel.
namespace {

std::string surfacePrelude(unsigned features)
{
    auto flag = [&](const char *name, unsigned bit) {
        return std::string("#define ") + name + ((features & bit) ? " 1\n" : " 0\n");
    };
    return "#version 330 core\n" + flag("LIT", kLit) + flag("TEXTURE", kTexture) + flag("COLORS", kColors) +
           flag("LOCAL_LIGHTS", kLocalLights) + flag("FOG", kFog) + flag("VERTEX_LIGHTING", kVertexLighting);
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

const char *const surfaceVertex = R"(
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aNormal;
#if TEXTURE
layout(location = 2) in vec2 aTexCoord;
uniform mat3 uTextureMatrix;
out vec2 vTexCoord;
#endif
#if COLORS
layout(location = 3) in vec4 aColor;
#endif
#if COLORS || VERTEX_LIGHTING
out vec3 vColor;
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
#endif
#if COLORS
    vColor = aColor.rgb;
#endif
#if VERTEX_LIGHTING
    // Front faces only (back faces are culled), every vertex with its normal.
    vColor = shade(fromEye, normalize(uNormalMatrix * aNormal.xyz), COLORS != 0 ? vColor : uDiffuse, frontSurface());
#endif
#if !LIT // lit programs draw triangles only; an output fewer costs a software vertex stage
    gl_PointSize = uPointSize;
#endif
    gl_Position = uViewProjection * world;
}
)";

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
#endif
#if COLORS || VERTEX_LIGHTING
in vec3 vColor;
#endif
out vec4 fragColor;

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
    Surface m = frontSurface();
    if (uSeparateBack && !gl_FrontFacing)
        m = Surface(uBackDiffuse, uBackSpecular, uBackEmissive, uBackAmbientIntensity, uBackShininess, uBackTransparency);
    float alpha = 1.0 - m.transparency;
#if VERTEX_LIGHTING
    vec3 color = vColor;
#else
#if COLORS
    vec3 base = vColor;
#elif LIT
    vec3 base = m.diffuse;
#else
    vec3 base = uUnlitEmissive ? uEmissive : vec3(1.0);
#endif
#if TEXTURE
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

} // namespace

std::string surfaceVertexSource(unsigned features) { return surfacePrelude(features) + surfaceLighting + surfaceVertex; }

std::string surfaceFragmentSource(unsigned features)
{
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
