// The program entry: sizes the thread pool, sets the library switches,
// answers the liveness probe, installs the signal handler, reads the options
// into G and runs one utility mode on its file arguments or one model file.
//
// Exit status: 0 on success and for -V, -h, the probe and the utility modes;
// 1 for an unknown option or mode, an option outside its mode, an unreadable
// option number, a missing or second model file and every fatal error.
#include <malloc.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "bitmap.h"
#include "block-cache.h"
#include "error-handler.h"
#include "graph.h"
#include "openmp.h"
#include "random.h"
#include "sparse-interface.h"
#include "timer.h"
#include "utils.h"
#include "zarn-mcmc.h"
#include "zarn-model.h"
#include "zarn-output.h"
#include "zarn-rgeneric.h"
#include "zarn-run.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Mode keywords in the order they are tried; each matches an argument that begins with it.
static const struct {
	const char *keyword;
	int mode;
} mode_keywords[] = {
	{"MCMC", ZARN_MODE_MCMC},
	{"HYPER", ZARN_MODE_HYPER},
	{"QINV", ZARN_MODE_QINV},
	{"QSOLVE", ZARN_MODE_QSOLVE},
	{"QREORDERING", ZARN_MODE_QREORDERING},
	{"QSAMPLE", ZARN_MODE_QSAMPLE},
	{"JORV", ZARN_MODE_JORV},
	{"GRAPH", ZARN_MODE_GRAPH},
	{"TESTIT", ZARN_MODE_TESTIT},
};

static void usage(FILE *fp, const char *prog)
{
	fprintf(fp, "\nUsage: %s [-v] [-V] [-h] [-f] [-e var=value] [-t MAX_THREADS] [-m MODE] FILE.INI\n", prog);
}

static void help(const char *prog)
{
	static const char *const lines[] = {
		"\t\t-v\t: Verbose output.",
		"\t\t-V\t: Print version and exit.",
		"\t\t-b\t: Use binary output-files.",
		"\t\t-s\t: Be silent.",
		"\t\t-c\t: Create core-file if needed (and allowed). (Linux/MacOSX only.)",
		"\t\t-e var=value\t: Set variable VAR to VALUE.",
		"\t\t-t MAX_THREADS\t: set the maximum number of threads.",
		"\t\t-m MODE\t: Enable special mode:",
		"\t\t\tMCMC  :  Enable MCMC mode",
		"\t\t\tHYPER :  Enable HYPERPARAMETER mode",
		"\t\t-h\t: Print (this) help.",
		ZARN_BUGREPORT,
	};
	usage(stdout, prog);
	for (const char *line : lines) {
		printf("%s\n", line);
	}
}

// Stops when the option is met outside the mode(s) it belongs to.
static void require_mode(int ok, const char *what, const char *where)
{
	if (!ok) {
		fprintf(stderr, "\n *** ERROR *** Option `%s' only available in %s mode\n", what, where);
		exit(EXIT_FAILURE);
	}
}

// Reads one number (an int when integer is set) from an option argument or
// stops with the message.
static double option_number(const char *arg, const char *name, int integer)
{
	int xi = 0;
	double xd = 0.0;
	if (integer ? zarn_sread_ints(&xi, 1, arg) : zarn_sread_doubles(&xd, 1, arg)) {
		fprintf(stderr, "Fail to read %s from %s\n", name, arg);
		exit(EXIT_FAILURE);
	}
	return (integer ? (double) xi : xd);
}

static int option_int(const char *arg, const char *name)
{
	return (int) option_number(arg, name, 1);
}

// The reordering id of -r: a number of the reordering table, or a name.
static int option_reorder(const char *arg)
{
	int id = 0;
	if (Pronvek_is_int(arg, &id)) {
		if (id < Pronvek_REORDER_AUTO || id > Pronvek_REORDER_REVERSE_IDENTITY) {
			fprintf(stderr, "\n*** Error: Reordering id [%d] not defined (argument to '-r'); use %d to %d.\n", id,
				Pronvek_REORDER_AUTO, Pronvek_REORDER_REVERSE_IDENTITY);
			exit(EXIT_FAILURE);
		}
		return id;
	}
	if (!strcasecmp(arg, "auto")) {
		return Pronvek_REORDER_AUTO;
	}
	Pronvek_error_handler_tp old = Pronvek_set_error_handler_off();
	id = Pronvek_reorder_id(arg);
	Pronvek_set_error_handler(old);
	if (id == Pronvek_REORDER_AUTO) {
		fprintf(stderr, "\n*** Error: Unknown reordering (argument to '-r') : %s\n", arg);
		exit(EXIT_FAILURE);
	}
	return id;
}

static int mode_of_keyword(const char *arg)
{
	for (const auto &m : mode_keywords) {
		if (!strncasecmp(arg, m.keyword, strlen(m.keyword))) {
			return m.mode;
		}
	}
	fprintf(stderr, "\n*** Error: Unknown mode (argument to '-m') : %s\n", arg);
	exit(EXIT_FAILURE);
}

// Runs a utility mode on the arguments after the options and ends the process.
static void run_utility_mode(int argc, char **argv, int first)
{
	static const struct {
		int mode;
		const char *name;
		int nargs;
	} modes[] = {
		{ZARN_MODE_QINV, "QINV", 3}, {ZARN_MODE_QSOLVE, "QSOLVE", 4}, {ZARN_MODE_QREORDERING, "QREORDERING", 1},
		{ZARN_MODE_QSAMPLE, "QSAMPLE", 8}, {ZARN_MODE_JORV, "JORV", 1}, {ZARN_MODE_GRAPH, "GRAPH", 1},
	};
	for (const auto &m : modes) {
		if (m.mode != G.mode) {
			continue;
		}
		int given = argc - first;
		if (given < m.nargs) {
			fprintf(stderr, "\n*** Error: Mode [%s] needs %d arguments after the options, %d given.\n", m.name,
				m.nargs, given);
			exit(EXIT_FAILURE);
		}
		char **a = argv + first;
		std::string files;
		for (int i = 0; i < m.nargs; i++) {
			files += (i ? " " : "") + std::string(a[i]);
		}
		zarn_context_begin("the arguments of mode", (std::string(m.name) + ": " + files).c_str());
		switch (m.mode) {
		case ZARN_MODE_QINV:
			zarn_qinv(a[0], a[1], a[2]);
			break;
		case ZARN_MODE_QSOLVE:
			zarn_qsolve(a[0], a[1], a[2], a[3]);
			break;
		case ZARN_MODE_QREORDERING:
			zarn_qreordering(a[0]);
			break;
		case ZARN_MODE_QSAMPLE:
			zarn_qsample(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
			break;
		case ZARN_MODE_JORV:
			zarn_jorv(a[0]);
			break;
		default:
			zarn_read_graph(a[0]);
			break;
		}
		zarn_signal_poll();
		exit(EXIT_SUCCESS);
	}
}

// Builds, infers and writes out one model file, timing each step: the three
// lines as each step ends unless quiet, the summary with the engine's phase
// shares when verbose. Returns the results folder; ".ok" is the caller's.
static const char *run_model_file(const char *filename, int verbose, int quiet)
{
	int max_threads = (Pronvek_openmp ? Pronvek_openmp->max_threads : omp_get_max_threads());
	double t0, t_prep, t_infer, t_out;

	if (verbose) {
		printf("Processing file [%s] max_threads=[%1d]\n", filename, max_threads);
	}
	if (!quiet) {
		printf("\nWall-clock time used on [%s] max_threads=[%1d]\n", filename, max_threads);
	}
	t0 = Pronvek_cpu();
	zarn_tp *mb = zarn_build(filename, verbose, 1);
	t_prep = Pronvek_cpu() - t0;
	if (!quiet) {
		printf("\tPreparations    : %7.3f seconds\n", t_prep);
		fflush(stdout);
	}

	t0 = Pronvek_cpu();
	zarn_ZARN(mb);
	t_infer = Pronvek_cpu() - t0;
	if (!quiet) {
		printf("\tApprox inference: %7.3f seconds\n", t_infer);
		fflush(stdout);
	}
	t0 = Pronvek_cpu();
	zarn_output(mb);
	t_out = Pronvek_cpu() - t0;
	if (!quiet) {
		printf("\tOutput          : %7.3f seconds\n", t_out);
		printf("\t---------------------------------\n");
		printf("\tTotal           : %7.3f seconds\n\n", t_prep + t_infer + t_out);
		fflush(stdout);
	}
	if (verbose) {
		const double *w = (mb->misc_output ? mb->misc_output->wall_clock : NULL);
		double s = (w ? w[0] + w[1] + w[2] + w[3] : 0.0), f = (t_infer > 0.0 ? 100.0 / t_infer : 0.0);
		printf("\nWall-clock time used on [%s]\n", filename);
		printf("\tPreparations    : %7.3f seconds\n", t_prep);
		printf("\tApprox inference: %7.3f seconds [%.1f|%.1f|%.1f|%.1f|%.1f]%%\n", t_infer, (t_infer - s) * f,
		       (w ? w[0] : 0.0) * f, (w ? w[1] : 0.0) * f, (w ? w[2] : 0.0) * f, (w ? w[3] : 0.0) * f);
		printf("\tOutput          : %7.3f seconds\n", t_out);
		printf("\t---------------------------------\n");
		printf("\tTotal           : %7.3f seconds\n\n", t_prep + t_infer + t_out);
		fflush(stdout);
	}
	zarn_rgeneric_quit(mb);
	return mb->dir;
}

// The MCMC mode: the chain's state in one build of the model file, its
// proposal in a second. Returns the results folder of the first.
static const char *run_mcmc(const char *filename, int verbose)
{
	zarn_tp *mb_old = zarn_build(filename, verbose, 1);
	zarn_tp *mb_new = zarn_build(filename, verbose, 0);
	zarn_MCMC(mb_old, mb_new);
	return mb_old->dir;
}

// Idle worker threads of the OpenMP run time sleep at once instead of spinning
// for milliseconds first: a fit is a chain of short parallel regions with
// serial work between them, and spinning workers take the cores that this
// work and other processes need. The run time reads its wait policy through
// getenv as it loads, before main can set anything, so the program's getenv
// (the one the libraries call) answers "passive" for OMP_WAIT_POLICY when the
// environment sets neither a policy nor a spin count (GOMP_SPINCOUNT); every
// other name reads the environment as the C library's getenv does.
static char *environment_value(const char *name)
{
	if (!name || !*name) {
		return NULL;
	}
	size_t len = strlen(name);
	for (char **e = environ; e && *e; e++) {
		if (!strncmp(*e, name, len) && (*e)[len] == '=') {
			return *e + len + 1;
		}
	}
	return NULL;
}

char *getenv(const char *name) noexcept
{
	char *value = environment_value(name);
	if (!value && !strcmp(name, "OMP_WAIT_POLICY") && !environment_value("GOMP_SPINCOUNT")) {
		static char passive[] = "passive";
		return passive;
	}
	return value;
}

int main(int argc, char **argv)
{
	int verbose = 0, quiet = 0, core = 0, report = 0, c;

	// The worker threads allocate many small blocks at once; their heaps grow
	// in large steps instead of page by page, each step a process-wide lock.
	mallopt(M_TOP_PAD, 64 << 20);
	// Blocks of a mebibyte or more get mappings of their own, at a fixed
	// threshold: kept in the heaps, the large arrays that the evaluations
	// free leave holes that the next phase's threads do not fill (a fifth of
	// the peak memory at 10^6 observations). The block cache keeps the freed
	// arrays of the allocation wrappers, so that they are not faulted in anew.
	mallopt(M_MMAP_THRESHOLD, Pronvek_BLOCK_CACHE_MIN);

	int ncpu = zarn_ncpu();
	// The most threads -t may ask for: the processors, or more when the
	// environment set the run time's team larger.
	int machine_threads = (ncpu > omp_get_max_threads() ? ncpu : omp_get_max_threads());
	omp_set_num_threads(ncpu < 1 ? 1 : ncpu);
	Pronvek_openmp = Calloc(1, Pronvek_openmp_tp);
	Pronvek_openmp->max_threads = (ncpu > omp_get_max_threads() ? ncpu : omp_get_max_threads());
	Pronvek_openmp->strategy = Pronvek_OPENMP_STRATEGY_DEFAULT;
	Pronvek_openmp_implement_strategy(Pronvek_OPENMP_PLACES_DEFAULT, NULL);

	Pronvek_verify_graph_read_from_disc = 1;
	Pronvek_collect_timer_statistics = 0;
	Pronvek_bitmap_max_dimension = 128;
	Pronvek_bitmap_swap = 1;
	Pronvek_catch_error_for_zarn = 1;

	for (int i = 1; i < argc; i++) {
		if (!strcasecmp(argv[i], "-ping") || !strcasecmp(argv[i], "--ping")) {
			printf("ZARN[%s] IS ALIVE\n", ZARN_HGID);
			exit(EXIT_SUCCESS);
		}
	}

	zarn_signal_install();

	// '+': options end at the first argument that is not one, as POSIX has it.
	opterr = 0;
	while ((c = getopt(argc, argv, "+bvVe:fhist:m:S:T:N:r:FYz:cp")) != -1) {
		switch (c) {
		case 'b':
			G.binary = 1;
			break;
		case 'v':
			verbose++;
			quiet = 1;
			break;
		case 'V':
			printf("This program has version:\n\t%s\nand is linked with ", ZARN_HGID);
			Pronvek_version(stdout);
			printf("%s\n", ZARN_BUGREPORT);
			exit(EXIT_SUCCESS);
		case 'e':
			my_setenv(optarg, 1);
			break;
		case 'f':
			Pronvek_fpe();
			break;
		case 'h':
			help(argv[0]);
			exit(EXIT_SUCCESS);
		case 'i':
			Pronvek_collect_timer_statistics = 1;
			report = 1;
			break;
		case 's':
			quiet = 1;
			verbose = 0;
			break;
		case 't': {
			int nt = option_int(optarg, "MAX_THREADS");
			if (nt < 1) {
				fprintf(stderr, "\n*** Error: MAX_THREADS must be at least 1 (argument to '-t') : %s\n", optarg);
				exit(EXIT_FAILURE);
			}
			if (nt > machine_threads) {
				// Every thread has its slots and stack: far more threads than
				// the machine runs at once exhaust memory for no gain.
				fprintf(stderr, "\n*** Warning *** MAX_THREADS = %d (argument to '-t') is more than the %d threads "
					"this machine runs at once; using %d\n", nt, machine_threads, machine_threads);
				nt = machine_threads;
			}
			Pronvek_openmp->max_threads = nt;
			omp_set_num_threads(nt);
			break;
		}
		case 'm':
			G.mode = mode_of_keyword(optarg);
			break;
		case 'S':
			require_mode(G.mode == ZARN_MODE_MCMC, "-S scale", "MCMC");
			G.mcmc_scale = option_number(optarg, "MCMC_SCALE", 0);
			break;
		case 'T':
			require_mode(G.mode == ZARN_MODE_MCMC, "-T thining", "MCMC");
			G.mcmc_thinning = option_int(optarg, "MCMC_THINNING");
			break;
		case 'N':
			require_mode(G.mode == ZARN_MODE_MCMC, "-N niter", "MCMC");
			G.mcmc_niter = option_int(optarg, "MCMC_NITER");
			break;
		case 'r':
			G.reorder = option_reorder(optarg);
			Pronvek_reorder = G.reorder;
			break;
		case 'F':
			require_mode(G.mode == ZARN_MODE_MCMC, "-F", "MCMC");
			G.mcmc_fifo = 1;
			break;
		case 'Y':
			require_mode(G.mode == ZARN_MODE_MCMC, "-Y", "MCMC");
			G.mcmc_fifo_pass_data = 1;
			break;
		case 'z': {
			require_mode(G.mode == ZARN_MODE_QSAMPLE || G.mode == ZARN_MODE_JORV, "-z seed", "JORV");
			int seed = option_int(optarg, "JORV_SEED");
			if (seed != 0) {
				Pronvek_rng_init((unsigned long) seed);
			}
			break;
		}
		case 'c':
			core = 1;
			break;
		case 'p': {
			FILE *fp = fopen(".zarn.pid", "w");
			if (fp) {
				fprintf(fp, "%ld\n", (long) getpid());
				fclose(fp);
			}
			break;
		}
		default:
			usage(stderr, argv[0]);
			exit(EXIT_FAILURE);
		}
	}

	struct rlimit rlim;
	if (getrlimit(RLIMIT_CORE, &rlim) == 0) {
		rlim.rlim_cur = (core ? rlim.rlim_max : 0);
		setrlimit(RLIMIT_CORE, &rlim);
	}

	run_utility_mode(argc, argv, optind);
	if (G.mode == ZARN_MODE_TESTIT) {
		testit(argc, argv);
	}

	if (quiet && verbose == 0) {
		// Silent: the library's own lines go nowhere either.
		fflush(stdout);
		if (!freopen("/dev/null", "w", stdout)) {
			fprintf(stderr, "\n*** Warning *** -s: cannot send standard output to /dev/null\n");
		}
	} else {
		printf("\n\t%s\n", ZARN_HGID);
	}
	if (verbose > 0) {
		printf("%s\n", ZARN_BUGREPORT);
		if (G.reorder >= 0) {
			printf("Set reordering to id=[%d] and name=[%s]\n", G.reorder, Pronvek_reorder_name(G.reorder));
		}
	}

	if (optind >= argc) {
		fprintf(stderr, "\n*** Error: Expected argument after options.\n");
		usage(stderr, argv[0]);
		exit(EXIT_FAILURE);
	}
	if (argc - optind > 1) {
		fprintf(stderr, "\n");
		for (int i = 0; i < argc; i++) {
			fprintf(stderr, "\targv[%1d] = [%s]\n", i, argv[i]);
		}
		fprintf(stderr, "\targc=[%1d] optind=[%1d]\n\n", argc, optind);
		fprintf(stderr, "\n*** Error: Can only process one .INI-file at the time.\n");
		exit(EXIT_FAILURE);
	}

	if (verbose > 0 && (G.mode == ZARN_MODE_HYPER || G.mode == ZARN_MODE_MCMC)) {
		fprintf(stderr, "\nRun in mode=[%s]\n", G.mode == ZARN_MODE_HYPER ? "HYPER" : "MCMC");
	}

	const char *dir = (G.mode == ZARN_MODE_MCMC ? run_mcmc(argv[optind], verbose) :
			   run_model_file(argv[optind], verbose, quiet));
	zarn_signal_poll();
	if (report) {
		Pronvek_timer_full_report(NULL);
	}
	zarn_output_ok(dir);
	return 0;
}
