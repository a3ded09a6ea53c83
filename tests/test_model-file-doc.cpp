// The model-file reference (docs/model-file.md) against the program's own
// tables: every section type, likelihood family, link, latent model, prior
// name and ZARN key that the program accepts has an entry in the document,
// and every entry names one that the program accepts.
//
// The document's convention: each group of names has a heading (below), and
// the group's entries are the rows of the first table after that heading; the
// first cell of a row holds the entry's names (aliases too), each in
// backticks. Names compare without regard to case.
#include <ctype.h>
#include <strings.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary.h"
#include "model-build.h"
#include "zarn-data.h"
#include "zarn-ffield.h"
#include "zarn-priors.h"

namespace {

std::string upper(std::string s)
{
	for (char &c : s) {
		c = (char) toupper((unsigned char) c);
	}
	return s;
}

std::string doc_path()
{
	const char *data = getenv("ZARN_TEST_DATA");
	return std::string(data ? data : "tests/data") + "/../../docs/model-file.md";
}

// The names of the group under the heading line (exact, e.g. "## Links"):
// the backticked words of the first cell of each row of its first table.
std::set<std::string> doc_names(const std::vector<std::string> &lines, const std::string &heading)
{
	std::set<std::string> names;
	size_t i = 0;
	while (i < lines.size() && lines[i] != heading) {
		i++;
	}
	EXPECT_LT(i, lines.size()) << "no heading [" << heading << "]";
	while (i < lines.size() && lines[i].compare(0, 1, "|") != 0) {
		i++;
	}
	for (i += 2; i < lines.size() && lines[i].compare(0, 1, "|") == 0; i++) {
		std::string cell = lines[i].substr(1, lines[i].find('|', 1) - 1);
		for (size_t a = cell.find('`'); a != std::string::npos; a = cell.find('`', a + 1)) {
			size_t b = cell.find('`', a + 1);
			if (b == std::string::npos) {
				break;
			}
			names.insert(upper(cell.substr(a + 1, b - a - 1)));
			a = b;
		}
	}
	return names;
}

void collect(const char *entry, void *arg)
{
	((std::vector<std::string> *) arg)->push_back(entry);
}

// The keys that the ZARN section's parser reads, found by watching the
// dictionary while a model with an empty ZARN section named "z" is built.
class ModelFileDoc : public ModelBuild {
protected:
	std::set<std::string> zarn_keys()
	{
		std::vector<std::string> entries;
		dictionary_probe = collect;
		dictionary_probe_arg = &entries;
		build(MODEL_BASE + "[z]\ntype = zarn\n");
		dictionary_probe = NULL;
		dictionary_probe_arg = NULL;
		std::set<std::string> keys;
		for (const std::string &e : entries) {
			if (e.compare(0, 2, "z|") == 0 && e != "z|type") {
				keys.insert(upper(e.substr(2)));
			}
		}
		return keys;
	}
};

template <class F> std::set<std::string> table(F name)
{
	std::set<std::string> names;
	for (int k = 0; name(k); k++) {
		names.insert(upper(name(k)));
	}
	return names;
}

std::string join(const std::set<std::string> &s)
{
	std::string out;
	for (const std::string &x : s) {
		out += " " + x;
	}
	return out;
}

TEST_F(ModelFileDoc, EveryNameOfTheProgramHasOneEntryAndNoOther)
{
	std::ifstream in(doc_path());
	ASSERT_TRUE(in.good()) << doc_path();
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);) {
		lines.push_back(line);
	}

	std::set<std::string> families;
	for (int id = 1; zarn_family_by_id(id); id++) {
		for (int j = 0; j < 3 && zarn_family_by_id(id)->keyword[j]; j++) {
			families.insert(upper(zarn_family_by_id(id)->keyword[j]));
		}
	}
	const struct {
		const char *heading;
		std::set<std::string> program;
	} groups[] = {
		{"## Section types", table(zarn_section_type)},
		{"## Likelihoods", families},
		{"## Links", table(zarn_link_name)},
		{"## Latent models", table([](int k) { return zarn_ffield_model(k) ? zarn_ffield_model(k)->keyword : NULL; })},
		{"## Priors", table(zarn_prior_name)},
		{"### ZARN section", zarn_keys()},
	};
	for (const auto &g : groups) {
		SCOPED_TRACE(g.heading);
		EXPECT_GT(g.program.size(), 3u);
		std::set<std::string> doc = doc_names(lines, g.heading), missing, unknown;
		for (const std::string &n : g.program) {
			if (!doc.count(n)) {
				missing.insert(n);
			}
		}
		for (const std::string &n : doc) {
			if (!g.program.count(n)) {
				unknown.insert(n);
			}
		}
		EXPECT_TRUE(missing.empty()) << "names without an entry in " << doc_path() << ":" << join(missing);
		EXPECT_TRUE(unknown.empty()) << "entries of " << doc_path() << " that the program does not know:"
					     << join(unknown);
	}
}

} // namespace
