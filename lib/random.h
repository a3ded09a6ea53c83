// Per-thread random numbers.
//
// Every thread has its own MT19937 generator, made and seeded from the system's
// random device on the thread's first draw, or seeded explicitly with
// Pronvek_rng_init. Uniform numbers and the generator state are reached through
// four replaceable hooks whose defaults use that generator.
#ifndef PRONVEK_RANDOM_H
#define PRONVEK_RANDOM_H

#include <stddef.h>

#include <gsl/gsl_rng.h>

// The calling thread's generator; NULL until the thread first needs one.
extern __thread gsl_rng *Pronvek_rng_ptr; // __thread: see Pronvek_thread_id in openmp.h

// Hooks (process-wide); defaults Pronvek_rng_uniform, _init, _getstate, _setstate.
extern double (*Pronvek_uniform)(void);
extern int (*Pronvek_uniform_init)(unsigned long seed);
extern void *(*Pronvek_uniform_getstate)(size_t *len);
extern int (*Pronvek_uniform_setstate)(const void *state);

// Replaces the calling thread's generator by a new MT19937 seeded with seed. Returns 0.
int Pronvek_rng_init(unsigned long seed);

// Seeds the calling thread's generator from /dev/urandom (the time when the device
// gives fewer than 8 bytes). Returns 0.
int Pronvek_rng_set_default_seed(void);

// Pronvek_rng_set_default_seed, then the calling thread's generator.
gsl_rng *Pronvek_rng_init_default(void);

// A uniform number in (0, 1), never 0 or 1.
double Pronvek_rng_uniform(void);

// A new block (freed by the caller with Pronvek_free) holding a copy of the calling
// thread's generator state; its length in *len when len is not NULL.
void *Pronvek_rng_getstate(size_t *len);

// Restores a state made by Pronvek_rng_getstate (NULL: nothing changes). Returns 0.
int Pronvek_rng_setstate(const void *state);

// As Pronvek_rng_setstate for a state of len bytes from outside (a file): a length
// other than the generator's state size, or a state the generator cannot be in
// (index out of range, a word beyond 32 bits, all zeros), is refused with error
// 4, nothing changes.
int Pronvek_rng_setstate_checked(const void *state, size_t len);

// A standard normal draw from the calling thread's generator (not through the hooks).
double Pronvek_stdnormal(void);

#endif
