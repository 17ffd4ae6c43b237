// The three shaders SDF fonts draw through, as qxgame ".shader" directives (GLSL 1.20): the plain one
// cuts the distance field at its middle, the effect one adds core, outline and glow bands, and the blur
// one paints the drop shadow between its two thresholds. Each declares the uniforms the font code
// sets.
#pragma once

namespace sdf_shaders {

// The vertex stage the three shaders share, a macro because only literals join at compile time. It
// is pasted between the attribute list and fs=, so it ends with the closing quote of vs and a
// space. Inside the raw literals \n stays a backslash and an n; only the plain "\n" at the end of
// each constant is a real line end.
#define QX_SDF_VERTEX                                                                                            \
    R"(vs="#version 120\nattribute vec3 in_Position; attribute vec4 in_Colour; attribute vec2 in_TextureCoord;)" \
    R"( uniform mat4 mv_Matrices[5]; varying vec4 v_colour; varying vec2 v_uv;)"                                 \
    R"( void main() { gl_Position = mv_Matrices[4] * vec4(in_Position, 1.0); v_colour = in_Colour;)"             \
    R"( v_uv = in_TextureCoord; }" )"

// w is half the width of the soft edge, taken from how fast the distance changes per screen pixel.
// Its floor of 0.02 keeps the two smoothstep edges apart, as GLSL leaves equal edges undefined: at
// the floor, alpha climbs from 0 at d = 0.48 to full at 0.52.
inline const char kPlain[] =
    R"(.shader __qx_sdf_shader attributes=in_Position:in_Colour:in_TextureCoord )" QX_SDF_VERTEX
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform vec2 mv_SDF_Dist_UV;)"
    R"( varying vec4 v_colour; varying vec2 v_uv;)"
    R"( void main() { float d = texture2D(mv_BaseTexture, v_uv).a;)"
    R"( float w = max(0.02, length(fwidth(v_uv) * mv_SDF_Dist_UV));)"
    R"( gl_FragColor = vec4(v_colour.rgb, v_colour.a * smoothstep(0.5 - w, 0.5 + w, d)); }")"
    "\n";

// The bands are laid from the outside in: glow, outline over it, core last, so the core wins where
// they overlap. A draw switch of 0 takes its band out by zeroing the weight. Only the core is
// tinted by the vertex colour.
inline const char kEffect[] =
    R"(.shader __qx_sdf_effect_shader attributes=in_Position:in_Colour:in_TextureCoord )" QX_SDF_VERTEX
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform vec2 mv_SDF_Dist_UV;)"
    R"( uniform float mv_SDF_DrawGlow; uniform vec2 mv_SDF_Glow_MinMax; uniform vec4 mv_SDF_Glow_Col;)"
    R"( uniform float mv_SDF_DrawOutline; uniform float mv_SDF_Outline_Thresh; uniform vec4 mv_SDF_Outline_Col;)"
    R"( uniform float mv_SDF_Core_Thresh; uniform vec4 mv_SDF_Core_Col; varying vec4 v_colour; varying vec2 v_uv;)"
    R"( void main() { float d = texture2D(mv_BaseTexture, v_uv).a;)"
    R"( float w = max(0.02, length(fwidth(v_uv) * mv_SDF_Dist_UV));)"
    R"( vec4 c = vec4(mv_SDF_Glow_Col.rgb, mv_SDF_DrawGlow * mv_SDF_Glow_Col.a)"
    R"( * smoothstep(mv_SDF_Glow_MinMax.x, mv_SDF_Glow_MinMax.y, d));)"
    R"( c = mix(c, mv_SDF_Outline_Col, mv_SDF_DrawOutline * smoothstep(mv_SDF_Outline_Thresh - w, mv_SDF_Outline_Thresh + w, d));)"
    R"( c = mix(c, mv_SDF_Core_Col * v_colour, smoothstep(mv_SDF_Core_Thresh - w, mv_SDF_Core_Thresh + w, d));)"
    R"( gl_FragColor = c; }")"
    "\n";

// The colour comes wholly from mv_SDF_Blur_Col, so the vertex colour has no effect. The ramp needs
// its minimum below its maximum.
inline const char kBlur[] =
    R"(.shader __qx_sdf_blur_shader attributes=in_Position:in_Colour:in_TextureCoord )" QX_SDF_VERTEX
    R"(fs="#version 120\nuniform sampler2D mv_BaseTexture; uniform vec2 mv_SDF_Blur_MinMax; uniform vec4 mv_SDF_Blur_Col;)"
    R"( varying vec4 v_colour; varying vec2 v_uv;)"
    R"( void main() { float d = texture2D(mv_BaseTexture, v_uv).a;)"
    R"( gl_FragColor = vec4(mv_SDF_Blur_Col.rgb, mv_SDF_Blur_Col.a * smoothstep(mv_SDF_Blur_MinMax.x, mv_SDF_Blur_MinMax.y, d)); }")"
    "\n";

#undef QX_SDF_VERTEX

} // namespace sdf_shaders
