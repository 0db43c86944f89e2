// Clang's thread-safety annotations (checked with -Wthread-safety); empty under other compilers.
#pragma once

#if defined(__clang__)
#define LM_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Expands to nothing, so the arguments of the macros below never reach the compiler.
#define LM_THREAD_ANNOTATION(x)
#endif

#define LM_CAPABILITY(x) LM_THREAD_ANNOTATION(capability(x))
#define LM_SCOPED_CAPABILITY LM_THREAD_ANNOTATION(scoped_lockable)
// Guards the member itself, while LM_PT_GUARDED_BY guards the data a pointer member points to.
#define LM_GUARDED_BY(x) LM_THREAD_ANNOTATION(guarded_by(x))
#define LM_PT_GUARDED_BY(x) LM_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller must hold the capability on entry and still holds it on return.
#define LM_REQUIRES(...) LM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LM_REQUIRES_SHARED(...) LM_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define LM_ACQUIRE(...) LM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LM_ACQUIRE_SHARED(...) LM_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define LM_RELEASE(...) LM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LM_RELEASE_SHARED(...) LM_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// Fits a release of either an exclusive or a shared hold.
#define LM_RELEASE_GENERIC(...) LM_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define LM_EXCLUDES(...) LM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LM_RETURN_CAPABILITY(x) LM_THREAD_ANNOTATION(lock_returned(x))
// Turns off checking inside the function body only; callers are still held to its other
// annotations.
#define LM_NO_THREAD_SAFETY_ANALYSIS LM_THREAD_ANNOTATION(no_thread_safety_analysis)
