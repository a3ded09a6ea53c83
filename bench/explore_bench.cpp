// Whole-process benchmark of the hyperparameter exploration: a default-mode
// run of zarn on a shipped model with a grid over its hyperparameters, on 1
// thread and on T threads in the same run, timed from start to exit. One
// thread runs the single-threaded grid search, more threads the pool, so the
// marginals are compared against the 1-thread run rather than bit for bit.
//
// Output, one line per thread count T = 1, 2, 4, 8 (up to the cores present):
//   explore NAME nhyper=M configs=K threads=T speedup=S max_rel_diff=D
// S = wall time with 1 thread over wall time with T threads; D = the largest
// relative difference of a marginal mean or sd (against max(|mean|, sd) and
// sd) from the 1-thread run, over every block's "summary.dat". Then a comment
// line (#) of raw times.
//
// Usage: explore_bench MODEL_DIR [repetitions]   (default 1)
// The model folder holds "model.ini" and its data; each run works in a fresh
// copy under the system's temporary directory.
#include <ftw.h>
#include <math.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

static double now(void)
{
	return omp_get_wtime();
}

// Runs zarn -t T -v -b model.ini in dir; its log goes to dir/log.txt.
static double run_zarn(const std::string &dir, int T)
{
	double t0 = now();
	pid_t pid = fork();
	if (pid == 0) {
		if (chdir(dir.c_str()) != 0) {
			_exit(2);
		}
		FILE *log = freopen("log.txt", "w", stdout);
		(void) log;
		std::string t = std::to_string(T);
		execl(ZARN_BIN, ZARN_BIN, "-v", "-t", t.c_str(), "-b", "model.ini", (char *) NULL);
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	double t1 = now();
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "explore_bench: zarn -t %d failed in %s\n", T, dir.c_str());
		exit(1);
	}
	return t1 - t0;
}

// Every block's (mean, sd) pairs, by file.
static std::map<std::string, std::vector<double>> *collected = NULL;
static std::string collect_root;

static int collect(const char *path, const struct stat *, int type, struct FTW *)
{
	size_t len = strlen(path);
	if (type != FTW_F || len < 12 || strcmp(path + len - 12, "/summary.dat") != 0) {
		return 0;
	}
	FILE *fp = fopen(path, "rb");
	if (!fp) {
		return 0;
	}
	std::vector<double> v;
	double row[3];
	while (fread(row, sizeof(double), 3, fp) == 3) {
		v.push_back(row[1]);
		v.push_back(row[2]);
	}
	fclose(fp);
	(*collected)[std::string(path).substr(collect_root.size())] = v;
	return 0;
}

static std::map<std::string, std::vector<double>> summaries(const std::string &dir)
{
	std::map<std::string, std::vector<double>> out;
	collected = &out;
	collect_root = dir;
	nftw(dir.c_str(), collect, 16, FTW_PHYS);
	return out;
}

static double max_rel_diff(const std::map<std::string, std::vector<double>> &a,
			   const std::map<std::string, std::vector<double>> &b)
{
	double D = 0.0;
	for (const auto &kv : a) {
		auto it = b.find(kv.first);
		if (it == b.end() || it->second.size() != kv.second.size()) {
			return INFINITY;
		}
		const std::vector<double> &x = kv.second, &y = it->second;
		for (size_t k = 0; k + 1 < x.size(); k += 2) {
			double mean = x[k], sd = x[k + 1];
			if (isnan(mean) && isnan(y[k])) {
				continue;
			}
			double scale = std::max(fabs(mean), sd);
			D = std::max(D, fabs(y[k] - mean) / scale);
			D = std::max(D, fabs(y[k + 1] - sd) / sd);
		}
	}
	return D;
}

// The number of configurations and of hyperparameters from a verbose log.
static void counts(const std::string &dir, int *configs, int *nhyper)
{
	*configs = 0;
	*nhyper = 0;
	FILE *fp = fopen((dir + "/log.txt").c_str(), "r");
	if (!fp) {
		return;
	}
	char line[4096];
	while (fgets(line, sizeof(line), fp)) {
		int k, K;
		if (sscanf(line, "\tconfig %d/%d=[", &k, &K) == 2) {
			*configs = K;
			int m = 0;
			for (const char *p = strchr(line, '['); p && *p && *p != ']'; p++) {
				m += (*p == '.');
			}
			*nhyper = m;
		}
	}
	fclose(fp);
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: explore_bench MODEL_DIR [repetitions]\n");
		return 2;
	}
	std::string model = argv[1];
	int reps = (argc > 2 ? atoi(argv[2]) : 1);
	reps = std::max(reps, 1);
	std::string name = model.substr(model.find_last_of('/') + 1);
	const char *tmp = getenv("TMPDIR");
	std::string base = std::string(tmp ? tmp : "/tmp") + "/explore_bench." + std::to_string(getpid());
	mkdir(base.c_str(), 0775);

	int cores = omp_get_num_procs();
	std::vector<int> threads;
	for (int T : { 1, 2, 4, 8 }) {
		if (T <= cores) {
			threads.push_back(T);
		}
	}
	std::map<int, double> best;
	std::map<int, std::map<std::string, std::vector<double>>> result;
	std::map<int, int> K;
	int nhyper = 0;
	for (int r = 0; r < reps; r++) {
		for (int T : threads) {
			std::string dir = base + "/t" + std::to_string(T);
			std::string cmd = "rm -rf '" + dir + "' && cp -r '" + model + "' '" + dir + "'";
			if (system(cmd.c_str()) != 0) {
				fprintf(stderr, "explore_bench: cannot copy %s\n", model.c_str());
				return 1;
			}
			double t = run_zarn(dir, T);
			best[T] = (best.count(T) ? std::min(best[T], t) : t);
			result[T] = summaries(dir + "/results");
			counts(dir, &K[T], &nhyper);
		}
	}
	for (int T : threads) {
		printf("explore %s nhyper=%d configs=%d threads=%d speedup=%.3f max_rel_diff=%.3g\n", name.c_str(), nhyper,
		       K[T], T, best[1] / best[T], max_rel_diff(result[1], result[T]));
		printf("# seconds: 1 thread %.3f, %d threads %.3f\n", best[1], T, best[T]);
	}
	std::string cmd = "rm -rf '" + base + "'";
	return system(cmd.c_str()) == 0 ? 0 : 1;
}
