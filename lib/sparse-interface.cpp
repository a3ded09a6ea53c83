// Reordering ids and names, solver types and the process-wide switches of the
// sparse solvers, and the dispatch of solver operations by solver type.
#include <limits.h>
#include <stdio.h>
#include <strings.h>

#include "error-handler.h"
#include "sparse-interface.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

int Pronvek_smtp = Pronvek_SMTP_TAUCS;
int Pronvek_reorder = Pronvek_REORDER_DEFAULT;
int Pronvek_catch_error_for_zarn = 0;
Pronvek_global_node_tp Pronvek_global_node = {2.0, INT_MAX};

// Names of the reordering ids 0..11, indexed by id.
static const char *const reorder_names[] = {
	"default", "identity", "band", "metis", "genmmd", "amd",
	"md", "mmd", "amdbar", "amdc", "amdbarc", "reverseidentity",
};

static const int n_reorder_names = (int) (sizeof(reorder_names) / sizeof(reorder_names[0]));

// Returns 1 for the solver types 1 (band), 2 (supernodal) and 3 (profile), else 0.
int Pronvek_valid_smtp(int smtp)
{
	return (smtp == Pronvek_SMTP_BAND || smtp == Pronvek_SMTP_TAUCS || smtp == Pronvek_SMTP_PROFILE);
}

// Returns the name of a reordering id, a string constant: "auto" for -1, the
// table name for 0..11. Any other id is reported (error 9) and gives "(unknown reording)".
const char *Pronvek_reorder_name(int id)
{
	if (id == Pronvek_REORDER_AUTO) {
		return "auto";
	}
	if (id >= 0 && id < n_reorder_names) {
		return reorder_names[id];
	}
	fprintf(stderr, "\n\t*** ERROR *** Reordering [%d] not defined.\n", id);
	Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `0 == 1' is not TRUE");
	return "(unknown reording)";
}

// Returns the id of a reordering name, compared without regard to case; "auto"
// gives -1 silently. Any other name is reported (error 9) and gives -1.
int Pronvek_reorder_id(const char *name)
{
	// The order in which the names are tried.
	static const int ids[] = {
		Pronvek_REORDER_DEFAULT, Pronvek_REORDER_IDENTITY, Pronvek_REORDER_REVERSE_IDENTITY,
		Pronvek_REORDER_BAND, Pronvek_REORDER_METIS, Pronvek_REORDER_GENMMD,
		Pronvek_REORDER_AMD, Pronvek_REORDER_AMDBAR, Pronvek_REORDER_MD,
		Pronvek_REORDER_MMD, Pronvek_REORDER_AMDC, Pronvek_REORDER_AMDBARC,
	};

	if (name) {
		for (int id : ids) {
			if (!strcasecmp(name, reorder_names[id])) {
				return id;
			}
		}
		if (!strcasecmp(name, "auto")) {
			return Pronvek_REORDER_AUTO;
		}
	}
	fprintf(stderr, "\n\t*** ERROR *** Reordering [%s] not defined.\n", name ? name : "(null)");
	Pronvek_ERROR_MSG(Pronvek_ERR_PARAM, "Condition `0 == 1' is not TRUE");
	return Pronvek_REORDER_AUTO;
}
