// The GL entry points of the OpenGL renderer, fetched once through
// SDL_GL_GetProcAddress when the context starts (gl_renderer.cpp), shared by
// the renderer's files.
#pragma once

#include <GL/glcorearb.h>

// Lists GL functions as pairs of pointer type and GL name, and expands both lists into extern
// pointers through which the renderer's files call the driver. Because the lists take the macro to
// apply as X, the same entries can generate other per-function code, and an added entry gets its
// declaration with no second edit. The cap_ functions declared at the end wrap the enable and
// disable pointers for two states and keep a record beside them. The pointers must be filled in
// and a context current before a call through them, and the record holds only while changes to
// those two states go through the wrappers.
#define TAV_GL_FUNCS(X)                                                           \
  X(PFNGLGETSTRINGPROC, glGetString)                                              \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                          \
  X(PFNGLGETERRORPROC, glGetError)                                                \
  X(PFNGLENABLEPROC, glEnable)                                                    \
  X(PFNGLDISABLEPROC, glDisable)                                                  \
  X(PFNGLVIEWPORTPROC, glViewport)                                                \
  X(PFNGLSCISSORPROC, glScissor)                                                  \
  X(PFNGLCLEARPROC, glClear)                                                      \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                            \
  X(PFNGLCLEARSTENCILPROC, glClearStencil)                                        \
  X(PFNGLSTENCILMASKPROC, glStencilMask)                                          \
  X(PFNGLSTENCILFUNCPROC, glStencilFunc)                                          \
  X(PFNGLSTENCILOPPROC, glStencilOp)                                              \
  X(PFNGLCOLORMASKPROC, glColorMask)                                              \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                              \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                                              \
  X(PFNGLCLEARDEPTHPROC, glClearDepth)                                            \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                          \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                    \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                          \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                            \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                      \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                      \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                          \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                            \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                            \
  X(PFNGLDRAWARRAYSINSTANCEDPROC, glDrawArraysInstanced)                          \
  X(PFNGLFINISHPROC, glFinish)                                                    \
  X(PFNGLFLUSHPROC, glFlush)                                                      \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                        \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                        \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                      \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                          \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                        \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                      \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                        \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                          \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                        \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                              \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                            \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                            \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                              \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                              \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                              \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                              \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                              \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                              \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                                              \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                      \
  X(PFNGLISENABLEDPROC, glIsEnabled)                                              \
  X(PFNGLGETFLOATVPROC, glGetFloatv)                                              \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                              \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                      \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                  \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                  \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                      \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                            \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                            \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                            \
  X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                      \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                          \
  X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)                        \
  X(PFNGLVERTEXATTRIBDIVISORPROC, glVertexAttribDivisor)                          \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                  \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)          \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                  \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                            \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                          \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                  \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                        \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                    \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                  \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                          \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)                  \
  X(PFNGLFENCESYNCPROC, glFenceSync)                                              \
  X(PFNGLWAITSYNCPROC, glWaitSync)                                                \
  X(PFNGLDELETESYNCPROC, glDeleteSync)                                            \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv) \
  X(PFNGLTEXBUFFERPROC, glTexBuffer)                                              \
  X(PFNGLGETTEXPARAMETERIVPROC, glGetTexParameteriv)                              \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                      \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                            \
  X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                    \
  X(PFNGLBLENDCOLORPROC, glBlendColor)

// Entry points a driver may lack; users test the pointer. The timer
// queries measure GPU time per frame; mipmaps serve replacement textures.
#define TAV_GL_OPTIONAL_FUNCS(X)                                                  \
  X(PFNGLGENQUERIESPROC, glGenQueries)                                            \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                      \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                                            \
  X(PFNGLENDQUERYPROC, glEndQuery)                                                \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                          \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                        \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)

namespace tav_gl {
// Pastes p_ in front of the GL name, so X(PFNGLENABLEPROC, glEnable) becomes extern
// PFNGLENABLEPROC p_glEnable; inside tav_gl. The prefix keeps the pointers apart from GL's own
// function names, which a platform's GL library or header may also declare. Being extern, these
// lines reserve no storage: one source file has to define each pointer, with the same type and
// namespace, or the link fails. The macro is undefined after both lists so that it does not leak
// into including files.
#define TAV_GL_EXTERN(type, name) extern type p_##name;
// Required and optional entries expand to the same kind of declaration, so the compiler does not
// tell them apart. Which list a name stands in is the only sign of whether its pointer may be
// null. Code using an optional entry needs a test such as if (p_glGenerateMipmap) before the call,
// and moving an entry from this list to the optional one means adding that test at its uses.
TAV_GL_FUNCS(TAV_GL_EXTERN)
TAV_GL_OPTIONAL_FUNCS(TAV_GL_EXTERN)
#undef TAV_GL_EXTERN

// The enable state of GL_BLEND and GL_STENCIL_TEST as last set through
// these (the call is always issued); a query answers from the record when
// the cache is on and the state is known, else asks the driver.
void cap_blend(bool on);
// Issues glEnable or glDisable first and then stores 1 or 0 in the stencil test's own record, if
// the cache is on. The call is not skipped when the record already matches, so setting a state
// again also repairs a record that foreign code made stale. A direct p_glEnable(GL_STENCIL_TEST)
// does not reach the record: after cap_stencil(false) and such a call, cap_stencil_enabled() still
// answers false.
void cap_stencil(bool on);
// Starts from an unknown state, so the first query after cap_reset() asks glIsEnabled and stores
// the answer, unless cap_blend has already recorded one. Later queries return the record without a
// driver call. With the cache off nothing is stored and each query goes to the driver, which makes
// that setting useful for checking whether a wrong state comes from the record.
bool cap_blend_enabled();
// Takes the same path as the blend query but with a separate record, so knowing one state says
// nothing about the other. The unknown case calls GL, hence a query needs the context current on
// the calling thread, like the setters.
bool cap_stencil_enabled();
// A new context: both states unknown.
void cap_reset();
}  // namespace tav_gl
