// Per-thread MT19937 generators, their default seeding and saved states.
//
// The generators are thread-local and need no lock. Only the reading of the
// random device is serialised, by a critical section of its own: a first draw
// may be reached from code that already holds the program-wide unnamed
// critical section, which is not re-entrant.
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gsl/gsl_randist.h>

#include "error-handler.h"
#include "random.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

__thread gsl_rng *Pronvek_rng_ptr = NULL;

double (*Pronvek_uniform)(void) = Pronvek_rng_uniform;
int (*Pronvek_uniform_init)(unsigned long seed) = Pronvek_rng_init;
void *(*Pronvek_uniform_getstate)(size_t *len) = Pronvek_rng_getstate;
int (*Pronvek_uniform_setstate)(const void *state) = Pronvek_rng_setstate;

// The calling thread's generator, made with the default seed when missing.
static gsl_rng *rng(void)
{
	return (Pronvek_rng_ptr ? Pronvek_rng_ptr : Pronvek_rng_init_default());
}

int Pronvek_rng_init(unsigned long seed)
{
	if (Pronvek_rng_ptr) {
		gsl_rng_free(Pronvek_rng_ptr);
	}
	Pronvek_rng_ptr = gsl_rng_alloc(gsl_rng_mt19937);
	gsl_rng_set(Pronvek_rng_ptr, seed);
	return Pronvek_SUCCESS;
}

int Pronvek_rng_set_default_seed(void)
{
	unsigned long seed = (unsigned long) time(NULL);

#pragma omp critical(Pronvek_random_seed)
	{
		int fd = open("/dev/urandom", O_RDONLY);
		if (fd >= 0) {
			unsigned long s = 0;
			if (read(fd, &s, sizeof(s)) == (ssize_t) sizeof(s)) {
				seed = s;
			}
			close(fd);
		}
	}

	return Pronvek_rng_init(seed);
}

gsl_rng *Pronvek_rng_init_default(void)
{
	Pronvek_rng_set_default_seed();
	return Pronvek_rng_ptr;
}

double Pronvek_rng_uniform(void)
{
	return gsl_rng_uniform_pos(rng());
}

void *Pronvek_rng_getstate(size_t *len)
{
	gsl_rng *r = rng();
	size_t size = gsl_rng_size(r);
	void *state = Calloc(size, char);
	memcpy(state, gsl_rng_state(r), size);
	if (len) {
		*len = size;
	}
	return state;
}

int Pronvek_rng_setstate(const void *state)
{
	if (state) {
		gsl_rng *r = rng();
		memcpy(gsl_rng_state(r), state, gsl_rng_size(r));
	}
	return Pronvek_SUCCESS;
}

// The MT19937 state as the generator keeps it: 624 words and the index of the next.
typedef struct {
	unsigned long mt[624];
	int mti;
} mt_state_tp;

// 0 when the generator can be in this state: index 0..624 (624: the words are
// all used), words of 32 bits, and not the all-zero state, which would give
// zeros for ever (only the top bit of the first word belongs to the state).
static int mt_state_problem(const mt_state_tp *st, const char **what)
{
	if (st->mti < 0 || st->mti > 624) {
		*what = "its index is outside 0..624";
		return 1;
	}
	unsigned long any = st->mt[0] & 0x80000000UL;
	for (int k = 0; k < 624; k++) {
		if (st->mt[k] > 0xffffffffUL) {
			*what = "a word has more than 32 bits";
			return 1;
		}
		any |= (k > 0 ? st->mt[k] : 0UL);
	}
	if (!any) {
		*what = "it is the all-zero state";
		return 1;
	}
	return 0;
}

int Pronvek_rng_setstate_checked(const void *state, size_t len)
{
	if (!state) {
		return Pronvek_SUCCESS;
	}
	gsl_rng *r = rng();
	size_t size = gsl_rng_size(r);
	if (len != size) {
		return Pronvek_ERROR_FMT(Pronvek_ERR_ARG, "The generator state has %zu bytes; this generator needs %zu", len,
					 size);
	}
	const char *what = NULL;
	if (r->type == gsl_rng_mt19937 && size == sizeof(mt_state_tp)) {
		mt_state_tp st;
		memcpy(&st, state, sizeof(st));
		if (mt_state_problem(&st, &what)) {
			return Pronvek_ERROR_FMT(Pronvek_ERR_ARG, "The generator state is not one this generator can have: %s",
						 what);
		}
	}
	return Pronvek_rng_setstate(state);
}

double Pronvek_stdnormal(void)
{
	return gsl_ran_ugaussian(rng());
}
