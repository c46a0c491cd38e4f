#pragma once
// Handing work to the UI thread. A function that must run on the UI thread
// starts with
//
//   void SetStatus(const String& text) {
//     if (HandOffToUiThread(&SetStatus, text)) return;
//     ... work on the UI thread ...
//   }
//
// Off the UI thread the call is queued, with copies of its arguments, as the
// toolkit's asynchronous method-call event and the function returns at once.
// Character pointers are copied as text, so the queued call never reads the
// caller's buffer. Without an application object the call is dropped.
//
// The window forms queue the call on the window itself and drop it when the
// window has been destroyed (or is being destroyed) before the call runs. The
// window must be alive when the call is made: callers off the UI thread reach
// it through a pointer they know to be valid (e.g. read under a lock that the
// window's destructor also takes).
//
// Thread rule: thread-safe; the queued calls run on the UI thread.
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <wx/app.h>
#include <wx/window.h>

#include "foundation/string.h"
#include "foundation/thread.h"

// Internals of the queued call (prefixed UiCall, not for direct use).

// How an argument is kept in the queued call: by value, C strings as String.
template <typename T>
inline constexpr bool UiCallIsCString =
    std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>;

template <typename T>
struct UiCallStored {
  using Type = std::decay_t<T>;
  static Type Keep(T&& v) { return Type(std::forward<T>(v)); }
};
template <typename T>
requires UiCallIsCString<T>
struct UiCallStored<T> {
  using Type = String;
  static Type Keep(const char* v) { return v ? String(v) : String(); }
};

// Hands a kept argument back in the form the target takes.
template <typename T, typename S>
decltype(auto) UiCallUnwrap(S& kept) {
  if constexpr (UiCallIsCString<T>)
    return static_cast<const char*>(kept.c_str());
  else
    return (kept);
}

template <typename F, typename... Args>
auto MakeUiCall(F&& fn, Args&&... args) {
  return [fn = std::decay_t<F>(std::forward<F>(fn)),
          kept = std::make_tuple(UiCallStored<Args>::Keep(std::forward<Args>(args))...)]() mutable {
    std::apply([&fn](auto&... held) { std::invoke(fn, UiCallUnwrap<Args>(held)...); }, kept);
  };
}

// Queues fn(copies of args...) to the UI thread, from any thread (the UI
// thread included: the call then runs on a later turn of the event loop).
// False, and nothing queued, when no application object exists.
template <typename F, typename... Args>
bool PostToUiThread(F&& fn, Args&&... args) {
  wxAppConsole* app = wxTheApp;
  if (!app) return false;
  app->CallAfter(MakeUiCall(std::forward<F>(fn), std::forward<Args>(args)...));
  return true;
}

// On the UI thread: false, the caller does its work in place. Elsewhere:
// queues the call (PostToUiThread) and answers true, the caller returns.
template <typename F, typename... Args>
bool HandOffToUiThread(F&& fn, Args&&... args) {
  if (IsMainThread()) return false;
  PostToUiThread(std::forward<F>(fn), std::forward<Args>(args)...);
  return true;
}

// Queues (window->*method)(copies of args...) on the window's own event
// queue; dropped if the window is gone or being deleted when it would run.
// False, and nothing queued, when window is null or no application exists.
template <typename W, typename M, typename... Args>
bool PostToWindow(W* window, M method, Args&&... args) {
  static_assert(std::is_base_of_v<wxWindow, W>, "PostToWindow targets a window");
  if (!window || !wxTheApp) return false;
  auto call = MakeUiCall(method, window, std::forward<Args>(args)...);
  // The call sits in the window's own queue: destroying the window discards
  // it. A window already being deleted, or closed with Destroy() and waiting
  // for its deletion, is skipped when the call runs.
  window->CallAfter([window, call = std::move(call)]() mutable {
    if (window->IsBeingDeleted() || (wxTheApp && wxTheApp->IsScheduledForDestruction(window))) return;
    call();
  });
  return true;
}

// On the UI thread: false, the caller works in place. Elsewhere: PostToWindow
// and true.
template <typename W, typename M, typename... Args>
bool HandOffToWindow(W* window, M method, Args&&... args) {
  if (IsMainThread()) return false;
  PostToWindow(window, method, std::forward<Args>(args)...);
  return true;
}
