// The record of one linear combination of the latent field: its terms (latent
// node numbers of the combined model and single-precision weights) and a
// per-thread-pair cache of where its non-zero positions start and end.
#ifndef PRONVEK_LINCOMB_H
#define PRONVEK_LINCOMB_H

// First and last non-zero position of a combination, in the node numbering
// and in the reordered numbering; all -1 until filled.
typedef struct {
	int from_idx;
	int to_idx;
	int from_idx_mapped;
	int to_idx_mapped;
} Pronvek_lc_tinfo_tp;

typedef struct {
	int n;				       // number of terms
	int *idx;			       // n latent node numbers, 0-based, ascending
	float *weight;			       // n weights, one per index
	Pronvek_lc_tinfo_tp *tinfo;	       // T x T entries, T = Pronvek_MAX_THREADS()
} Pronvek_lc_tp;

#endif
