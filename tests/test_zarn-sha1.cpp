// The model fingerprint against an independent SHA-1 (Python's hashlib) of the
// model file and the data files it names, and the reader of ".zarn-mode".
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run-program.h"
#include "zarn.h"

namespace {

// Hex SHA-1 of the files' bytes in order, by Python's hashlib.
std::string hashlib_sha1(const std::vector<std::string> &files)
{
	// Each path becomes one single-quoted shell word, read by Python from sys.argv in order, so
	// the digest is that of the files' bytes run together. With no files it is the digest of empty
	// input.
	std::string cmd = "python3 -c 'import hashlib, sys\nh = hashlib.sha1()\nfor f in sys.argv[1:]: "
			  "h.update(open(f, \"rb\").read())\nprint(h.hexdigest())'";
	for (const std::string &f : files) {
		cmd += " '" + f + "'";
	}
	FILE *p = popen(cmd.c_str(), "r");
	char buf[128] = "";
	// If popen fails or the command prints nothing, buf stays empty and so does the result, which
	// the length check of 40 in the first test catches.
	if (p) {
		if (!fgets(buf, sizeof(buf), p)) {
			buf[0] = '\0';
		}
		pclose(p);
	}
	std::string s(buf);
	// print ends the digest with a newline, which would break both that length check and the
	// comparison with hex().
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
		s.pop_back();
	}
	return s;
}

std::string hex(const unsigned char *sha1)
{
	// Two hex digits and the terminating NUL: byte 10 gives "0a", the leading zero kept.
	char buf[3];
	std::string s;
	for (int i = 0; i < ZARN_SHA1_LEN; i++) {
		snprintf(buf, sizeof(buf), "%02x", sha1[i]);
		s += buf;
	}
	return s;
}

const std::string ZEROS(40, '0');

TEST(ZarnSha1, FingerprintOfModelAndDataFiles)
{
	std::string dir = make_temp_dir("sha1");
	std::string d1 = write_text(dir + "/y.dat", "1 2 3\n4 5 6\n");
	// The explicit length is needed because the literal starts with a NUL byte, where a plain C
	// string would end and leave the file empty.
	std::string d2 = write_text(dir + "/cov.dat", std::string("\x00\x01\x02 binary", 9));
	std::string d3 = write_text(dir + "/graph.txt", "2\n0 1 1\n1 1 0\n");
	ASSERT_EQ(hashlib_sha1({d1}).size(), 40u) << "python3 with hashlib is needed";

	const struct {
		const char *label;
		std::string model;
		// The order matters, since the digest depends on it: when [ff] names the graph before
		// [data] names y.dat, the expected list is {d3, d1}.
		std::vector<std::string> data;	       // files after the model, in first-appearance order
	} cases[] = {
		{"each file once", "[data]\nFILENAME = " + d1 + "\n[ff]\ncovariates = " + d2 + "\n", {d1, d2}},
		{"dictionary order, keys in any case", "[ff]\nGraph = " + d3 + "\n[data]\nfilename = " + d1 + "\n", {d3, d1}},
		{"a file named twice counts once", "[a]\nfilename = " + d1 + "\n[b]\nweights = " + d1 + "\nx = " + d2 + "\n",
		 {d1, d2}},
		{"variables are replaced", "dir = " + dir + "\n[a]\nfilename = $dir/y.dat\noffset = " + d2 + "\n", {d1, d2}},
		{"other keys are not files", "[a]\ntype = data\nfile = " + dir + "/none\n", {}},
	};
	for (const auto &c : cases) {
		std::string model = write_text(dir + "/model.ini", c.model);
		// The model's own bytes are hashed first, so with no data files the fingerprint is just
		// the SHA-1 of model.ini.
		std::vector<std::string> files = {model};
		files.insert(files.end(), c.data.begin(), c.data.end());
		unsigned char *sha1 = zarn_inifile_sha1(model.c_str());
		EXPECT_EQ(hex(sha1), hashlib_sha1(files)) << c.label;
		// The result has one more byte than the digest, a terminating zero, and the caller frees
		// it.
		EXPECT_EQ(sha1[ZARN_SHA1_LEN], 0);
		free(sha1);
	}

	const struct {
		const char *label;
		std::string model;
	} failing[] = {
		{"a missing data file", "[a]\nfilename = " + d1 + "\n[b]\ncmatrix = " + dir + "/missing.dat\n"},
		{"an inline THETA", "[m]\ntheta = 1 2 3\n"},
	};
	// A failure is reported as a digest of zero bytes, not as NULL, so the result is still
	// compared and freed.
	for (const auto &c : failing) {
		std::string model = write_text(dir + "/model.ini", c.model);
		unsigned char *sha1 = zarn_inifile_sha1(model.c_str());
		EXPECT_EQ(hex(sha1), ZEROS) << c.label;
		free(sha1);
	}
	unsigned char *sha1 = zarn_inifile_sha1((dir + "/no-model.ini").c_str());
	EXPECT_EQ(hex(sha1), ZEROS);
	free(sha1);

	FILE *fp = fopen(d1.c_str(), "rb");
	sha1 = zarn_fp_sha1(fp);
	fclose(fp);
	EXPECT_EQ(hex(sha1), hashlib_sha1({d1}));
	free(sha1);
}

TEST(ZarnSha1, RestartModeFile)
{
	std::string dir = make_temp_dir("mode");
	char old[4096];
	ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
	// The mode file is named without a directory, so the test works inside its own directory and
	// goes back at the end.
	ASSERT_EQ(chdir(dir.c_str()), 0);

	unsigned char *sha1 = NULL;
	double *theta = NULL;
	// Starting at -1 shows that the reader itself sets the count to 0 when there is no file.
	int ntheta = -1;
	zarn_read_theta_sha1(&sha1, &theta, &ntheta);
	EXPECT_TRUE(sha1 == NULL && theta == NULL && ntheta == 0) << "no file";

	std::string digest = "00112233445566778899aabbccddeeff01020304";
	// The layout is the digest, the count, then one value a line. 1.5 and -0.25 are exact in
	// binary, so they can be compared with ==.
	write_text(".zarn-mode", digest + "\n2\n1.500000000000\n-0.250000000000\n");
	zarn_read_theta_sha1(&sha1, &theta, &ntheta);
	ASSERT_NE(sha1, nullptr);
	EXPECT_EQ(hex(sha1), digest);
	ASSERT_EQ(ntheta, 2);
	EXPECT_EQ(theta[0], 1.5);
	EXPECT_EQ(theta[1], -0.25);

	// The writer prints the fingerprint and the thread-0 slot of each hyperparameter.
	double v0 = 0.125, v1 = 3.0, *s0 = &v0, *s1 = &v1, **slots[2] = {&s0, &s1};
	EXPECT_EQ(zarn_output_detail_theta_sha1(sha1, slots, 2), 0);
	EXPECT_EQ(read_text(".zarn-mode"), digest + "\n2\n0.125000000000\n3.000000000000\n");
	free(sha1);
	free(theta);

	// A digest cut to 30 digits, a count of 3 with two values, and a count that is no number. Both
	// pointers still hold freed addresses on entry, so the reader must reset them to NULL.
	for (const std::string &broken : {digest.substr(0, 30) + "\n", digest + "\n3\n1.0\n2.0\n", digest + "\nx\n"}) {
		write_text(".zarn-mode", broken);
		zarn_read_theta_sha1(&sha1, &theta, &ntheta);
		EXPECT_TRUE(sha1 == NULL && theta == NULL && ntheta == 0) << broken;
	}
	// A count of 0 is valid, unlike the broken files: the digest is kept, and there is no theta
	// array to free.
	write_text(".zarn-mode", digest + "\n0\n");
	zarn_read_theta_sha1(&sha1, &theta, &ntheta);
	EXPECT_TRUE(sha1 != NULL && theta == NULL && ntheta == 0) << "a count of 0";
	free(sha1);
	ASSERT_EQ(chdir(old), 0);
}

} // namespace
