/*
 * Creates OpenGL ES 3 contexts through EGL and ties each to a surface, or to none. Three of the
 * factories choose a display and leave the configuration, context and any first surface to Init;
 * the sharing one builds its context directly from handles captured on another thread. Handles are
 * stored in the object as soon as they exist, so its destructor cleans up after a factory that
 * fails halfway. A context made for windows goes through attach, swap and detach, and the loss of
 * the context, once seen, is remembered and bars further attaching.
 */
#include "platform/gles/context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#ifdef __ANDROID__
#include <android/native_window.h>
#endif

#include <cstring>
#include <string>

// Older EGL headers (a phone's NDK) may not name Mesa's headless platform; asking for it is harmless.
#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace kv::gles {
namespace {

// Takes the code as an argument for callers that have already fetched it; 0x3003 after eglBindAPI
// reads "eglBindAPI failed (EGL error 0x3003)".
std::string EglError(const char* what, EGLint error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(error));
  return std::string(what) + " failed (EGL error " + code + ")";
}
// eglGetError reports on the thread's most recent EGL call and resets the code, so this has to run
// before any other EGL call and only once per failure.
std::string EglError(const char* what) {
  return EglError(what, eglGetError());
}

// Matches whole names in a space-separated list: a hit counts only with a space or an end of the
// list on both sides, so a longer name that merely contains this one is passed over. A null list,
// which eglQueryString returns on failure, has no extensions.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// Mesa's headless platform, which needs no display server; none where EGL does not offer it.
EGLDisplay SurfacelessDisplay() {
  // Asking with EGL_NO_DISPLAY yields the client extensions, which are known before any display
  // exists. An EGL without that query returns null, and the caller then falls back to the default
  // display.
  if (!HasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
    return EGL_NO_DISPLAY;
  auto get_platform_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_platform_display) return EGL_NO_DISPLAY;
  return get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

// A null display means that initialisation never succeeded, so there is nothing to release.
// Otherwise each handle is checked by itself, because Init may have stopped after creating only
// some of them.
GlContext::~GlContext() {
  if (!display_) return;
  auto display = static_cast<EGLDisplay>(display_);
  // Another context that is current stays current.
  if (context_ && eglGetCurrentContext() == static_cast<EGLContext>(context_))
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_) eglDestroySurface(display, static_cast<EGLSurface>(surface_));
  if (context_) eglDestroyContext(display, static_cast<EGLContext>(context_));
  // The display stays initialised for the rest of the process: EGL keeps one per process however often
  // it is initialised, and terminating it would end every other context on it. Mesa also unloads its
  // driver when the display is terminated, and re-loads it for the next context; the driver's own
  // allocations, which its static data held, then have no owner left and show as leaks under the
  // address sanitiser, with no module to name.
}

Result<std::unique_ptr<GlContext>> GlContext::Headless() {
  std::unique_ptr<GlContext> context(new GlContext());
  // Surfaceless first: it needs neither a display server nor a surface.
  if (EGLDisplay display = SurfacelessDisplay(); display != EGL_NO_DISPLAY) {
    if (context->Init(display, nullptr)) return context;
    // The failed attempt may already hold a display and a context; replacing the object releases
    // them and lets the second attempt start from clean fields.
    context = std::unique_ptr<GlContext>(new GlContext());
  }
  EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return Error("no EGL display: " + EglError("eglGetDisplay"));
  // Has to be set before Init, which reads it to ask for a pbuffer configuration and to create the
  // 1 x 1 surface.
  context->pbuffer_ = true;
  KV_TRY(context->Init(display, nullptr));
  return context;
}

Result<std::unique_ptr<GlContext>> GlContext::ForWindow(void* native_display, void* native_window) {
  if (!native_window) return Error("no native window to draw into");
  EGLDisplay display =
      eglGetDisplay(native_display ? static_cast<EGLNativeDisplayType>(native_display) : EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY) return Error(EglError("eglGetDisplay"));
  std::unique_ptr<GlContext> context(new GlContext());
  KV_TRY(context->Init(display, native_window));
  return context;
}

Result<std::unique_ptr<GlContext>> GlContext::ForWindows(void* native_display, WindowKind kind) {
  std::unique_ptr<GlContext> context(new GlContext());
  context->kind_ = kind;
  // The stand-in needs no display server either.
  EGLDisplay display = kind == WindowKind::Pbuffer && !native_display ? SurfacelessDisplay() : EGL_NO_DISPLAY;
  if (display == EGL_NO_DISPLAY) {
    display = eglGetDisplay(native_display ? static_cast<EGLNativeDisplayType>(native_display)
                                           : EGL_DEFAULT_DISPLAY);
  }
  if (display == EGL_NO_DISPLAY) return Error(EglError("eglGetDisplay"));
  KV_TRY(context->Init(display, nullptr, true));
  return context;
}

// Must run on the thread where the context to share is current, since EGL keeps the current
// context per thread. The result is either filled in completely or left all null, which Sharing
// refuses.
GlContext::Share GlContext::CurrentForSharing() {
  Share share;
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext context = eglGetCurrentContext();
  EGLint id = 0, count = 0;
  EGLConfig config = nullptr;
  if (display == EGL_NO_DISPLAY || context == EGL_NO_CONTEXT ||
      !eglQueryContext(display, context, EGL_CONFIG_ID, &id))
    return share;
  // A context reveals only the id of its configuration; choosing by that id gives back the handle,
  // as EGL then ignores the other criteria.
  const EGLint attributes[] = {EGL_CONFIG_ID, id, EGL_NONE};
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count == 0) return share;
  share.display = display;
  share.context = context;
  share.config = config;
  return share;
}

Result<std::unique_ptr<GlContext>> GlContext::Sharing(const Share& share) {
  if (!share.display || !share.context) return Error("no context to share with");
  auto display = static_cast<EGLDisplay>(share.display);
  if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
    return Error("the EGL display cannot make a context current without a surface");
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return Error(EglError("eglBindAPI"));  // the API is per thread
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(display, static_cast<EGLConfig>(share.config),
                                        static_cast<EGLContext>(share.context), context_attributes);
  if (context == EGL_NO_CONTEXT) return Error(EglError("eglCreateContext"));
  std::unique_ptr<GlContext> made(new GlContext());
  // Ownership passes to the object before MakeCurrent is tried, so a failure there still destroys
  // the new context.
  made->display_ = display;
  made->context_ = context;
  made->config_ = share.config;
  KV_TRY(made->MakeCurrent());
  return made;
}

// Reads the error once and hands the code on, because a second eglGetError would no longer return
// it. The lost flag is never cleared: after EGL_CONTEXT_LOST a new GlContext is needed.
Status GlContext::Failed(const char* what) {
  const EGLint error = eglGetError();
  if (error == EGL_CONTEXT_LOST) context_lost_ = true;
  return Error(EglError(what, error));
}

Status GlContext::AttachWindow(void* native_window) {
  if (!native_window) return Error("no native window to draw into");
  if (!config_) return Error("the context was not made for windows");
  if (context_lost_) return Error("the context was lost");
  // The earlier checks leave a present window attached when they fail; from here on the old one is
  // gone, even if the new one is then refused. Releasing it first also allows the same native
  // window to be attached again, as EGL permits one window surface per window.
  DetachWindow();
  auto display = static_cast<EGLDisplay>(display_);
  auto config = static_cast<EGLConfig>(config_);
  EGLSurface surface = EGL_NO_SURFACE;
  if (kind_ == WindowKind::Pbuffer) {
    const auto* window = static_cast<const PbufferWindow*>(native_window);
    // EGL would refuse a size below one pixel too, but only after warning on standard error.
    if (window->width < 1 || window->height < 1) {
      return Error("a " + std::to_string(window->width) + " x " + std::to_string(window->height) +
                   " window has no pixels to draw into");
    }
    const EGLint attributes[] = {EGL_WIDTH, window->width, EGL_HEIGHT, window->height, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, attributes);
    if (surface == EGL_NO_SURFACE) return Failed("eglCreatePbufferSurface");
  } else {
#ifdef __ANDROID__
    // The window's buffers take the pixel format the configuration draws in.
    EGLint format = 0;
    // Zero for width and height keeps the buffers at the window's own size; only the format is
    // set.
    if (eglGetConfigAttrib(display, config, EGL_NATIVE_VISUAL_ID, &format))
      ANativeWindow_setBuffersGeometry(static_cast<ANativeWindow*>(native_window), 0, 0, format);
#endif
    surface = eglCreateWindowSurface(display, config, reinterpret_cast<EGLNativeWindowType>(native_window),
                                     nullptr);
    if (surface == EGL_NO_SURFACE) return Failed("eglCreateWindowSurface");
  }
  if (!eglMakeCurrent(display, surface, surface, static_cast<EGLContext>(context_))) {
    // The error is fetched before the surface is destroyed, since that call would replace the
    // code.
    Status failed = Failed("eglMakeCurrent");
    eglDestroySurface(display, surface);
    return failed;
  }
  // Stored only once the surface is current, so has_window stays false after any failed attach.
  surface_ = surface;
  return {};
}

void GlContext::DetachWindow() {
  // Does nothing for headless, ForWindow and sharing contexts, whose surface, if any, lives as
  // long as they do.
  if (!config_for_windows_) return;
  auto display = static_cast<EGLDisplay>(display_);
  // EGL puts off destroying a surface while it is current, so the context is released first;
  // otherwise the surface could keep its hold on a window that is going away.
  if (eglGetCurrentContext() == static_cast<EGLContext>(context_))
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_) eglDestroySurface(display, static_cast<EGLSurface>(surface_));
  surface_ = nullptr;
}

Status GlContext::Swap() {
  if (!has_window()) return Error("no window to show the frame in");
  if (!eglSwapBuffers(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_)))
    return Failed("eglSwapBuffers");
  return {};
}

Status GlContext::Init(void* display_handle, void* native_window, bool for_windows) {
  auto display = static_cast<EGLDisplay>(display_handle);
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return Error(EglError("eglInitialize"));
  // Stored only after eglInitialize succeeds; the destructor takes a non-null display as the sign
  // that there may be something to release.
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return Error(EglError("eglBindAPI"));
  const bool surfaceless = !native_window && !pbuffer_ && !for_windows;
  if (surfaceless && !HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
    return Error("the EGL display cannot make a context current without a surface");
  }
  // The surfaceless case passes an explicit 0, which accepts any configuration. Leaving the
  // attribute out would mean EGL_WINDOW_BIT, its default, and could rule out every configuration
  // of a display without windows.
  const EGLint surface_type = for_windows ? (kind_ == WindowKind::Pbuffer ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT)
                              : native_window ? EGL_WINDOW_BIT
                              : pbuffer_      ? EGL_PBUFFER_BIT
                                              : 0;
  // The colour sizes are minimums, so a configuration with deeper channels may be chosen. No depth
  // or stencil is asked for.
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_ES3_BIT,
                               EGL_SURFACE_TYPE,
                               surface_type,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count == 0) {
    return Error("no EGL configuration for OpenGL ES 3 (" + EglError("eglChooseConfig") + ")");
  }
  const EGLint context_attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attributes);
  if (context == EGL_NO_CONTEXT) return Error(EglError("eglCreateContext"));
  context_ = context;
  config_ = config;
  // Set only when the context exists; DetachWindow relies on it to tell a window context from the
  // others.
  config_for_windows_ = for_windows;
  if (for_windows) return {};  // current once a window is attached
  if (native_window) {
    EGLSurface surface = eglCreateWindowSurface(
        display, config, reinterpret_cast<EGLNativeWindowType>(native_window), nullptr);
    if (surface == EGL_NO_SURFACE) return Error(EglError("eglCreateWindowSurface"));
    surface_ = surface;
  } else if (pbuffer_) {
    const EGLint pbuffer_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, pbuffer_attributes);
    if (surface == EGL_NO_SURFACE) return Error(EglError("eglCreatePbufferSurface"));
    surface_ = surface;
  }
  return MakeCurrent();
}

// Applies to the calling thread only. Without a surface it passes EGL_NO_SURFACE, which the
// display must support; Init and Sharing check for that extension before they come here
// surfaceless.
Status GlContext::MakeCurrent() {
  auto surface = surface_ ? static_cast<EGLSurface>(surface_) : EGL_NO_SURFACE;
  if (!eglMakeCurrent(static_cast<EGLDisplay>(display_), surface, surface,
                      static_cast<EGLContext>(context_))) {
    return Failed("eglMakeCurrent");
  }
  return {};
}

void GlContext::SwapBuffers() {
  if (surface_ && !pbuffer_)
    eglSwapBuffers(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_));
}

// Asks EGL each time instead of keeping a copy, so a resized window gives its current width. The 1
// x 1 pbuffer of a headless context is skipped and reports 0, as does a context with no window
// attached.
int GlContext::surface_width() const {
  EGLint value = 0;
  if (surface_ && !pbuffer_)
    eglQuerySurface(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_), EGL_WIDTH, &value);
  return value;
}

int GlContext::surface_height() const {
  EGLint value = 0;
  if (surface_ && !pbuffer_)
    eglQuerySurface(static_cast<EGLDisplay>(display_), static_cast<EGLSurface>(surface_), EGL_HEIGHT, &value);
  return value;
}

// glGetString needs a current context on this thread and returns null without one; that becomes an
// empty string.
std::string GlContext::renderer_name() const {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? name : "";
}

}  // namespace kv::gles
