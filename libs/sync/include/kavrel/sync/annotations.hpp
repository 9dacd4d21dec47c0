#pragma once

// Clang's thread-safety attributes. Under clang, -Wthread-safety (with -Wthread-safety-beta for the lock
// order) checks every use of them; under other compilers they are empty. Data a Mutex guards is declared
// with KAVREL_GUARDED_BY(that mutex); Guarded<T> needs no mark.
#if defined(__clang__)
#define KAVREL_THREAD_ANNOTATION(x) __attribute__((x))
#define KAVREL_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define KAVREL_THREAD_ANNOTATION(x)
#define KAVREL_LIFETIMEBOUND
#endif

#define KAVREL_CAPABILITY(name) KAVREL_THREAD_ANNOTATION(capability(name))
#define KAVREL_SCOPED_CAPABILITY KAVREL_THREAD_ANNOTATION(scoped_lockable)
#define KAVREL_GUARDED_BY(x) KAVREL_THREAD_ANNOTATION(guarded_by(x))
#define KAVREL_REQUIRES(...) KAVREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KAVREL_ACQUIRE(...) KAVREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KAVREL_RELEASE(...) KAVREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KAVREL_EXCLUDES(...) KAVREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KAVREL_ACQUIRED_AFTER(...) KAVREL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KAVREL_ACQUIRED_BEFORE(...) KAVREL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// For a callback that lets a guard go on the caller's behalf, which the analysis cannot follow.
#define KAVREL_NO_THREAD_SAFETY_ANALYSIS KAVREL_THREAD_ANNOTATION(no_thread_safety_analysis)
