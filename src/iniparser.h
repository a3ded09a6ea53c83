// Loading a model file (INI syntax) into a dictionary, the getters through
// which the section parsers read their keys, and the enumeration of sections.
#ifndef ZARN_INIPARSER_H
#define ZARN_INIPARSER_H

#include "dictionary.h"

// Reads the whole file; NULL when it cannot be opened. Freed with iniparser_freedict.
dictionary *iniparser_load(const char *path);
void iniparser_freedict(dictionary *d);

// Number of section entries (-1 for NULL); the stored name of the i-th one in
// slot order (NULL when there is none).
int iniparser_getnsec(dictionary *d);
char *iniparser_getsecname(dictionary *d, int i);

// The value of "section|key" (the key part is lower-cased before the lookup)
// or def; NULL d or key gives def.
char *iniparser_getstring(dictionary *d, const char *key, char *def);

// The value converted (strtol with base 0, atof, first letter y/t/1 or n/f/0),
// or def when the key is absent or the value does not convert.
int iniparser_getint(dictionary *d, const char *key, int def);
double iniparser_getdouble(dictionary *d, const char *key, double def);
int iniparser_getboolean(dictionary *d, const char *key, int def);

// Sets "section|key" (the section entry when key is NULL) to value.
void iniparser_add_entry(dictionary *d, const char *section, const char *key, const char *value);

// Upper-case copy, copy without trailing white space: in static buffers that
// the next call overwrites; NULL for NULL.
char *strupc(const char *s);
char *strcrop(const char *s);

// The first character of s that is not white space.
const char *strskp(const char *s);

// A new copy (freed with Free) lower-cased from the first '|' on (all of it
// when there is none).
char *my_strlwc(const char *s);

// 1 when "%d" ("%lf") reads a number at the start of s.
int my_is_int(const char *s);
int my_is_double(const char *s);

#endif
