// The model-file loader: reads an INI file line by line (LF, CR and CR LF
// ends alike, no length limit) into a dictionary, and the getters, the
// section enumeration and the small text helpers the section parsers use.
//
// Entries: "[name]" makes the section entry name (kept as written); a key line
// makes "section|key" with the key trimmed and lower-cased; key lines before
// the first header are the variables "|key".
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "error-handler.h"
#include "zarn.h"

static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// One line without its end into line; false at the end of the file. CR LF
// counts as one line end.
static bool read_line(FILE *fp, std::string &line)
{
	int c = getc(fp);

	line.clear();
	if (c == EOF) {
		return false;
	}
	while (c != EOF && c != '\n' && c != '\r') {
		line.push_back((char) c);
		c = getc(fp);
	}
	if (c == '\r') {
		int next = getc(fp);
		if (next != '\n' && next != EOF) {
			ungetc(next, fp);
		}
	}
	return true;
}

// Trailing white space removed, in place.
static void crop(std::string &s)
{
	while (!s.empty() && isspace((unsigned char) s.back())) {
		s.pop_back();
	}
}

// Splits a key line by the three patterns in turn: double-quoted,
// single-quoted, unquoted up to '#'. false when none yields key and value.
static bool split_key_line(const char *line, std::string &key, std::string &value)
{
	static const char *const formats[] = { "%[^=] = \"%[^\"]\"", "%[^=] = '%[^\']'", "%[^=] = %[^#]" };
	size_t len = strlen(line) + 1;
	std::vector<char> k(len), v(len);

	for (const char *fmt : formats) {
		if (sscanf(line, fmt, k.data(), v.data()) == 2) {
			key = k.data();
			value = v.data();
			crop(key);
			for (char &ch : key) {
				ch = (char) tolower((unsigned char) ch);
			}
			if (value == "\"\"" || value == "''") {
				value.clear();
			} else {
				crop(value);
			}
			return true;
		}
	}
	return false;
}

dictionary *iniparser_load(const char *path)
{
	FILE *fp = (path ? fopen(path, "r") : NULL);
	if (!fp) {
		return NULL;
	}

	dictionary *d = dictionary_new(128);
	std::string raw, section, key, value;
	while (read_line(fp, raw)) {
		const char *line = strskp(raw.c_str());
		if (*line == '\0' || *line == '#' || *line == ';') {
			continue;
		}
		if (line[0] == '[' && line[1] != '\0' && line[1] != ']') {
			const char *close = strchr(line + 1, ']');
			section.assign(line + 1, close ? (size_t) (close - line - 1) : strlen(line + 1));
			iniparser_add_entry(d, section.c_str(), NULL, NULL);
			continue;
		}
		if (split_key_line(line, key, value)) {
			iniparser_add_entry(d, section.c_str(), key.c_str(), value.c_str());
		}
	}
	fclose(fp);
	return d;
}

void iniparser_freedict(dictionary *d)
{
	dictionary_del(d);
}

void iniparser_add_entry(dictionary *d, const char *section, const char *key, const char *value)
{
	if (!key) {
		dictionary_set(d, section, value);
		return;
	}
	std::string entry = std::string(section ? section : "") + "|" + key;
	dictionary_set(d, entry.c_str(), value);
}

int iniparser_getnsec(dictionary *d)
{
	if (!d) {
		return -1;
	}
	int count = 0;
	for (int i = 0; i < d->size; i++) {
		if (d->key[i] && !strchr(d->key[i], '|')) {
			count++;
		}
	}
	return count;
}

char *iniparser_getsecname(dictionary *d, int i)
{
	if (!d || i < 0) {
		return NULL;
	}
	for (int s = 0, found = 0; s < d->size; s++) {
		if (d->key[s] && !strchr(d->key[s], '|')) {
			if (found == i) {
				return d->key[s];
			}
			found++;
		}
	}
	return NULL;
}

char *iniparser_getstring(dictionary *d, const char *key, char *def)
{
	if (!d || !key) {
		return def;
	}
	char *lkey = my_strlwc(key);
	char *value = dictionary_get(d, lkey, def);
	Free(lkey);
	return value;
}

int iniparser_getint(dictionary *d, const char *key, int def)
{
	char *s = iniparser_getstring(d, key, dictionary_invalid_key);
	if (!s || s == dictionary_invalid_key || !my_is_int(s)) {
		return def;
	}
	return (int) strtol(s, NULL, 0);
}

double iniparser_getdouble(dictionary *d, const char *key, double def)
{
	char *s = iniparser_getstring(d, key, dictionary_invalid_key);
	if (!s || s == dictionary_invalid_key || !my_is_double(s)) {
		return def;
	}
	return atof(s);
}

int iniparser_getboolean(dictionary *d, const char *key, int def)
{
	char *s = iniparser_getstring(d, key, dictionary_invalid_key);
	if (!s || s == dictionary_invalid_key) {
		return def;
	}
	if (s[0] && strchr("yYtT1", s[0])) {
		return 1;
	}
	if (s[0] && strchr("nNfF0", s[0])) {
		return 0;
	}
	return def;
}

char *strupc(const char *s)
{
	static std::string buf;
	if (!s) {
		return NULL;
	}
	buf = s;
	for (char &c : buf) {
		c = (char) toupper((unsigned char) c);
	}
	return &buf[0];
}

char *strcrop(const char *s)
{
	static std::string buf;
	if (!s) {
		return NULL;
	}
	buf = s;
	crop(buf);
	return &buf[0];
}

const char *strskp(const char *s)
{
	while (*s && isspace((unsigned char) *s)) {
		s++;
	}
	return s;
}

char *my_strlwc(const char *s)
{
	if (!s) {
		return NULL;
	}
	char *copy = Pronvek_strdup(s);
	char *bar = strchr(copy, '|');
	for (char *p = (bar ? bar : copy); *p; p++) {
		*p = (char) tolower((unsigned char) *p);
	}
	return copy;
}

int my_is_int(const char *s)
{
	int x;
	return (s && sscanf(s, "%d", &x) == 1);
}

int my_is_double(const char *s)
{
	double x;
	return (s && sscanf(s, "%lf", &x) == 1);
}
