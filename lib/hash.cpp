// Out-of-line part of the map kit: sizing, reallocation, probing, the _s
// operations, iteration and the bulk operations, written once over the
// family traits of hashP.h and instantiated for every family below.
//
// Probing is Knuth's Algorithm D (The Art of Computer Programming vol. 3,
// 6.4): home slot h mod M, step h mod (M - 2) (0 replaced by 1), each probe
// moving down by the step modulo M. Table sizes M are upper twin primes (M and
// M - 2 prime), so every probe sequence visits all slots.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "error-handler.h"
#include "hash.h"

// Implements open-addressing hash maps once as a template over family traits, then stamps out the
// named functions of the families by macro. Lookups and insertions walk the same probe path, and
// the slot states empty, live and deleted decide where a walk ends. The counter used holds the
// live entries, while fill also includes deleted slots; comparing them with minused and maxfill
// triggers a rebuild. Rebuilding moves entries to a new table and drops deleted slots, so slot
// indexes and value pointers taken earlier become stale. Bulk operations suspend the lower limit
// and settle the size once at the end.
static const char Pronvek_source_id[] = PRONVEK_SOURCE_ID;

// Table sizes: 5, then each entry the largest upper twin prime in
// (p, trunc(p * 1.05)] (the smallest one above p when that range has none),
// up to the last one below 2^63.
const long mapkit_primes[MAPKIT_NPRIMES] = {
	5L, 7L, 13L, 19L,
	31L, 43L, 61L, 73L,
	103L, 109L, 139L, 151L,
	181L, 193L, 199L, 229L,
	241L, 271L, 283L, 313L,
	349L, 421L, 433L, 463L,
	523L, 571L, 601L, 619L,
	643L, 661L, 811L, 829L,
	859L, 883L, 1021L, 1063L,
	1093L, 1153L, 1231L, 1291L,
	1321L, 1429L, 1489L, 1609L,
	1669L, 1723L, 1789L, 1873L,
	1951L, 2029L, 2113L, 2143L,
	2239L, 2341L, 2383L, 2551L,
	2659L, 2791L, 2803L, 2971L,
	3001L, 3121L, 3259L, 3391L,
	3559L, 3673L, 3853L, 4021L,
	4219L, 4423L, 4639L, 4801L,
	5023L, 5233L, 5479L, 5743L,
	5881L, 6133L, 6361L, 6661L,
	6961L, 7309L, 7591L, 7951L,
	8293L, 8629L, 9043L, 9463L,
	9931L, 10333L, 10711L, 11173L,
	11719L, 12253L, 12823L, 13399L,
	14011L, 14629L, 15331L, 16069L,
	16831L, 17659L, 18541L, 19429L,
	20359L, 21319L, 22369L, 23371L,
	24421L, 25603L, 26881L, 28183L,
	29569L, 30871L, 32413L, 34033L,
	35731L, 37363L, 39229L, 41179L,
	43051L, 45181L, 47419L, 49789L,
	52183L, 54631L, 57349L, 60169L,
	63031L, 66109L, 69403L, 72871L,
	76423L, 80233L, 84223L, 88339L,
	92683L, 97303L, 102103L, 107101L,
	112363L, 117979L, 123733L, 129919L,
	136399L, 143113L, 150223L, 157669L,
	165313L, 173431L, 182101L, 191143L,
	200383L, 210361L, 220879L, 231841L,
	243433L, 255589L, 267961L, 281251L,
	295201L, 309931L, 325309L, 341461L,
	358429L, 376099L, 394819L, 414433L,
	435109L, 456811L, 479431L, 503383L,
	528511L, 554893L, 582511L, 611551L,
	642079L, 674161L, 707671L, 742993L,
	780049L, 819031L, 859801L, 902599L,
	947413L, 994711L, 1044289L, 1096351L,
	1150873L, 1208299L, 1268623L, 1331989L,
	1398559L, 1468459L, 1541821L, 1618831L,
	1699741L, 1784581L, 1873771L, 1967419L,
	2065729L, 2168989L, 2277001L, 2390473L,
	2509963L, 2635099L, 2766793L, 2905033L,
	3050263L, 3202483L, 3362329L, 3530071L,
	3706489L, 3891781L, 4086289L, 4290469L,
	4504963L, 4730179L, 4966531L, 5214823L,
	5475523L, 5748961L, 6036271L, 6338029L,
	6654649L, 6987109L, 7336423L, 7703239L,
	8088331L, 8492593L, 8916913L, 9362671L,
	9830803L, 10322161L, 10838119L, 11379961L,
	11948791L, 12546013L, 13173031L, 13831669L,
	14523193L, 15248671L, 16011031L, 16811131L,
	17651659L, 18534169L, 19460659L, 20433691L,
	21455281L, 22527469L, 23653813L, 24836311L,
	26077591L, 27381469L, 28750261L, 30187609L,
	31696939L, 33281659L, 34945681L, 36692881L,
	38527303L, 40453549L, 42476143L, 44599741L,
	46829149L, 49170421L, 51628693L, 54210073L,
	56920441L, 59765779L, 62753881L, 65890753L,
	69184879L, 72643801L, 76275961L, 80089663L,
	84094039L, 88298521L, 92713099L, 97348243L,
	102215539L, 107326033L, 112691731L, 118326181L,
	124242331L, 130454101L, 136976053L, 143824789L,
	151015939L, 158566651L, 166494901L, 174819583L,
	183560551L, 192738463L, 202375339L, 212493961L,
	223118629L, 234274321L, 245987983L, 258287221L,
	271201321L, 284761159L, 298999201L, 313948993L,
	329646313L, 346128283L, 363434053L, 381605641L,
	400685893L, 420720019L, 441755893L, 463843339L,
	487035169L, 511386781L, 536955961L, 563803063L,
	591992419L, 621591913L, 652670593L, 685303783L,
	719567743L, 755545711L, 793322989L, 832989109L,
	874638211L, 918369919L, 964287913L, 1012502221L,
	1063127293L, 1116283603L, 1172097763L, 1230702463L,
	1292237251L, 1356848263L, 1424690611L, 1495924909L,
	1570720981L, 1649256319L, 1731718699L, 1818304471L,
	1909219603L, 2004680263L, 2104914271L, 2210159113L,
	2320667053L, 2436700369L, 2558534863L, 2686461301L,
	2820784321L, 2961823519L, 3109914463L, 3265409671L,
	3428679931L, 3600113089L, 3780118621L, 3969124501L,
	4167580723L, 4375959571L, 4594757509L, 4824495043L,
	5065719649L, 5319004963L, 5584954621L, 5864201491L,
	6157411219L, 6465281743L, 6788545669L, 7127972773L,
	7484371333L, 7858589383L, 8251518469L, 8664094291L,
	9097298143L, 9552162799L, 10029770899L, 10531258921L,
	11057821561L, 11610712021L, 12191247619L, 12800809999L,
	13440850483L, 14112891943L, 14818535863L, 15559462363L,
	16337435383L, 17154304303L, 18012019033L, 18912619603L,
	19858249549L, 20851162021L, 21893719921L, 22988405833L,
	24137825713L, 25344716401L, 26611952023L, 27942548563L,
	29339675203L, 30806658811L, 32346991741L, 33964340653L,
	35662557061L, 37445682481L, 39317966071L, 41283863683L,
	43348056571L, 45515459221L, 47791229623L, 50180790763L,
	52689830191L, 55324321471L, 58090535023L, 60995061511L,
	64044814111L, 67247053933L, 70609405513L, 74139875629L,
	77846867719L, 81739211053L, 85826171569L, 90117479719L,
	94623353611L, 99354520999L, 104322246649L, 109538358781L,
	115015276639L, 120766040323L, 126804341893L, 133144558123L,
	139801785943L, 146791874503L, 154131467131L, 161838040339L,
	169929942253L, 178426439299L, 187347761059L, 196715147611L,
	206550902629L, 216878447329L, 227722369339L, 239108487523L,
	251063911393L, 263617106239L, 276797961259L, 290637858673L,
	305169751459L, 320428238989L, 336449650219L, 353272132573L,
	370935738499L, 389482524943L, 408956649469L, 429404481559L,
	450874704883L, 473418439609L, 497089361581L, 521943829573L,
	548041020721L, 575443071409L, 604215224551L, 634425985759L,
	666147282601L, 699454645993L, 734427378103L, 771148746229L,
	809706182809L, 850191491911L, 892701066403L, 937336119691L,
	984202925611L, 1033413071611L, 1085083725139L, 1139337910231L,
	1196304805513L, 1256120045179L, 1318926046771L, 1384872349033L,
	1454115966343L, 1526821763179L, 1603162851163L, 1683320993701L,
	1767487043281L, 1855861394839L, 1948654464571L, 2046087187561L,
	2148391546201L, 2255811123229L, 2368601679049L, 2487031762351L,
	2611383349123L, 2741952516463L, 2879050142233L, 3023002649209L,
	3174152780683L, 3332860418863L, 3499503438721L, 3674478609619L,
	3858202539553L, 4051112665363L, 4253668298569L, 4466351712343L,
	4689669297121L, 4924152760951L, 5170360398871L, 5428878418111L,
	5700322338679L, 5985338454673L, 6284605376983L, 6598835645251L,
	6928777426579L, 7275216297553L, 7638977112073L, 8020925966743L,
	8421972264949L, 8843070877009L, 9285224420533L, 9749485640683L,
	10236959922619L, 10748807917999L, 11286248313631L, 11850560728873L,
	12443088765229L, 13065243203029L, 13718505362413L, 14404430629621L,
	15124652159923L, 15880884767119L, 16674929004691L, 17508675454561L,
	18384109226773L, 19303314687661L, 20268480422041L, 21281904441859L,
	22345999663861L, 23463299646301L, 24636464626651L, 25868287857613L,
	27161702249623L, 28519787361073L, 29945776728871L, 31443065564923L,
	33015218842561L, 34665979784323L, 36399278773369L, 38219242711423L,
	40130204846401L, 42136715087683L, 44243550841573L, 46455728382823L,
	48778514801713L, 51217440541681L, 53778312568273L, 56467228196209L,
	59290589605441L, 62255119083403L, 65367875036911L, 68636268788083L,
	72068082226771L, 75671486337751L, 79455060651391L, 83427813682459L,
	87599204365963L, 91979164583389L, 96578122811629L, 101407028951749L,
	106477380398581L, 111801249418381L, 117391311889171L, 123260877482989L,
	129423921356869L, 135895117423759L, 142689873294391L, 149824366957723L,
	157315585305553L, 165181364570713L, 173440432797391L, 182112454437103L,
	191218077158161L, 200778981015229L, 210817930064869L, 221358826564963L,
	232426767892591L, 244048106287189L, 256250511601291L, 269063037181111L,
	282516189040069L, 296641998489379L, 311474098412341L, 327047803332493L,
	343400193498883L, 360570203173129L, 378598713329569L, 397528648995091L,
	417405081444811L, 438275335516903L, 460189102292461L, 483198557406979L,
	507358485275689L, 532726409539063L, 559362730015711L, 587330866516411L,
	616697409841309L, 647532280332391L, 679908894347161L, 713904339063823L,
	749599556016823L, 787079533813429L, 826433510503831L, 867755186028253L,
	911142945327949L, 956700092593771L, 1004535097222273L, 1054761852083113L,
	1107499944685039L, 1162874941918513L, 1221018689014429L, 1282069623462961L,
	1346173104633829L, 1413481759865509L, 1484155847858683L, 1558363640250409L,
	1636281822261421L, 1718095913373613L, 1804000709041543L, 1894200744492733L,
	1988910781716979L, 2088356320802581L, 2192774136837901L, 2302412843679721L,
	2417533485863611L, 2538410160156331L, 2665330668163621L, 2798597201570449L,
	2938527061648813L, 3085453414731223L, 3239726085467581L, 3401712389739493L,
	3571798009224793L, 3750387909685933L, 3937907305169503L, 4134802670427643L,
	4341542803947763L, 4558619944144753L, 4786550941350793L, 5025878488418239L,
	5277172412838241L, 5541031033479973L, 5818082585151829L, 6108986714409409L,
	6414436050127759L, 6735157852632241L, 7071915745260913L, 7425511532522983L,
	7796787109147669L, 8186626464604573L, 8595957787833721L, 9025755677222701L,
	9477043461083581L, 9950895634134841L, 10448440415839693L, 10970862436630939L,
	11519405558461063L, 12095375836382221L, 12700144628200483L, 13335151859609851L,
	14001909452590141L, 14702004925217923L, 15437105171477401L, 16208960430048979L,
	17019408451549663L, 17870378874126133L, 18763897817830393L, 19702092708721561L,
	20687197344157579L, 21721557211362139L, 22807635071930101L, 23948016825524251L,
	25145417666799979L, 26402688550138993L, 27722822977645669L, 29108964126526519L,
	30564412332851533L, 32092632949493869L, 33697264596968521L, 35382127826815741L,
	37151234218156453L, 39008795929062781L, 40959235725511513L, 43007197511786173L,
	45157557387373681L, 47415435256740379L, 49786207019575321L, 52275517370552743L,
	54889293239080033L, 57633757901033443L, 60515445796082611L, 63541218085884829L,
	66718278990176071L, 70054192939684843L, 73556902586668771L, 77234747716002061L,
	81096485101801909L, 85151309356891693L, 89408874824728471L, 93879318565964671L,
	98573284494261781L, 103501948718973733L, 108677046154922281L, 114110898462666361L,
	119816443385799541L, 125807265555085729L, 132097628832838831L, 138702510274479409L,
	145637635788203203L, 152919517577610211L, 160565493456489889L, 168593768129314393L,
	177023456535779353L, 185874629362567699L, 195168360830694109L, 204926778872228263L,
	215173117815838381L, 225931773706628389L, 237228362391959599L, 249089780511553453L,
	261544269537130579L, 274621483013986711L, 288352557164685031L, 302770185022918213L,
	317908694274062653L, 333804128987765479L, 350494335437151013L, 368019052209007741L,
	386420004819456331L, 405741005060428693L, 426028055313449341L, 447329458079118319L,
	469695930983072839L, 493180727532224659L, 517839763908833833L, 543731752104274861L,
	570918339709487131L, 599464256694960871L, 629437469529708223L, 660909343006190899L,
	693954810156499303L, 728652550664320351L, 765085178197535851L, 803339437107410461L,
	843506408962777591L, 885681729410916439L, 929965815881462293L, 976464106675535479L,
	1025287312009307773L, 1076551677609771973L, 1130379261490259239L, 1186898224564770163L,
	1246243135793007493L, 1308555292582657939L, 1373983057211790409L, 1442682210072376321L,
	1514816320575993133L, 1590557136604791001L, 1670084993435030329L, 1753589243106781699L,
	1841268705262119643L, 1933332140525224759L, 2029998747551483719L, 2131498684929056983L,
	2238073619175509449L, 2349977300134282729L, 2467476165140995279L, 2590849973398042621L,
	2720392472067944623L, 2856412095671341201L, 2999232700454907349L, 3149194335477651103L,
	3306654052251531673L, 3471986754864108193L, 3645586092607310851L, 3827865397237676521L,
	4019258667099560083L, 4220221600454537311L, 4431232680477263053L, 4652794314501125203L,
	4885434030226180201L, 5129705731737487051L, 5386191018324357391L, 5655500569240573411L,
	5938275597702599353L, 6235189377587729959L, 6546948846467114779L, 6874296288790467079L,
	7218011103229988773L, 7578911658391486813L, 7957857241311059629L, 8355750103376609851L,
	8773537608545440321L, 9212214488972709751L,
};

// Indexed directly by the error code in mapkit_fatal, so the order of the texts must follow the
// codes 0 to 4.
const char *const mapkit_error_msg[5] = {
	"ok",
	"fill >= max. admissible size",
	"malloc failed",
	"bad key",
	"key not found",
};

// The range check keeps a code outside 0..4 from indexing past the message table; such a code is
// still passed on unchanged.
void mapkit_fatal(int code, const char *file, int line)
{
	const char *msg = (code >= 0 && code <= 4) ? mapkit_error_msg[code] : "unknown error";
	Pronvek_stop(stderr, code, "MAPKIT: ERROR: %s (%s, line %d)\n", msg, file, line);
}

// A macro rather than a function, so that __LINE__ is the line where the error was raised.
#define MAPKIT_FATAL(code) mapkit_fatal((code), "hash", __LINE__)

// Gives the smallest table size not below n: 100 gives 103, and 0 or a negative number gives 5.
// Above the last entry it returns that entry, which is then smaller than n; reallocate checks for
// this case.
long mapkit_nextprime(long n)
{
	const long last = mapkit_primes[MAPKIT_NPRIMES - 1];
	if (n > last - 1) {
		return last;
	}

	// Smallest entry >= n.
	long lo = 0, hi = MAPKIT_NPRIMES - 1;
	// The answer stays within lo..hi. The test above has ensured that the last entry is at least
	// n, so the loop cannot end on an entry that is too small.
	while (lo < hi) {
		long mid = lo + (hi - lo) / 2;
		if (mapkit_primes[mid] < n) {
			lo = mid + 1;
		} else {
			hi = mid;
		}
	}
	return mapkit_primes[lo];
}

const char *mapkit_empty_string(void)
{
	return Pronvek_strdup("");
}

// The generic table over the traits F of one family.
template <class F> struct mapkit_core {
	// The probing code touches slots through the traits (state, holds, key_of, set_live,
	// set_deleted), so it does not depend on how a family marks a slot as empty or deleted.
	typedef typename F::M M;
	typedef typename F::S S;
	typedef typename F::R R;
	typedef typename F::Key K;
	typedef typename F::Val V;

	// In an alwaysdefault map a stored default value means the same as no entry, so iteration and
	// getall pass over it. Such a slot is still live and still counted in used, which makes used
	// an upper bound for the visible entries.
	static bool visible(const M *m, const S *s)
	{
		return F::state(s) == MAPKIT_LIVE && !(m->alwaysdefault && mapkit_value_eq(s->value, m->defaultvalue));
	}

	// The step must not be 0, or the walk would stay on one slot. With size 103 the hash 202 has
	// home slot 99 and remainder 202 mod 101 = 0, so it moves by 1.
	static long step(uint64_t h, long size)
	{
		long s = (long) (h % (uint64_t) (size - 2));
		return s ? s : 1;
	}

	// Returns the slot of a live key, or -1. The loop has no counter: it relies on the table
	// holding at least one empty slot, which the limit on fill provides. With size 7 and hash 10
	// the home slot is 3 and the step is 1, so the path is 3, 2, 1, 0, 6 and so on.
	static long keyindex(const M *m, K key, uint64_t h)
	{
		const long size = m->size;
		long i = (long) (h % (uint64_t) size);
		long s = step(h, size);
		while (1) {
			const S *slot = m->contents + i;
			int st = F::state(slot);
			// An empty slot proves the key absent, because an insertion would have used it. A
			// deleted slot proves nothing, so the walk goes past it.
			if (st == MAPKIT_EMPTY) {
				return -1;
			}
			if (st == MAPKIT_LIVE && F::holds(slot, key)) {
				return i;
			}
			i -= s;
			if (i < 0) {
				i += size;
			}
		}
	}

	// The slot to store key into, or -(j + 1) when it is live in slot j: the
	// first deleted slot on the probe path, else the first empty one.
	static long insertionindex(const M *m, K key, uint64_t h)
	{
		const long size = m->size;
		long i = (long) (h % (uint64_t) size);
		// Shortcut for an empty home slot, which saves computing the step.
		if (F::state(m->contents + i) == MAPKIT_EMPTY) {
			return i;
		}
		long s = step(h, size);
		while (F::state(m->contents + i) == MAPKIT_LIVE) {
			if (F::holds(m->contents + i, key)) {
				// The shift by one keeps slot 0 distinguishable: a key found in slot 0 gives -1,
				// while a free slot 0 gives 0. Callers decode the slot as -j - 1.
				return -(i + 1);
			}
			i -= s;
			if (i < 0) {
				i += size;
			}
		}
		if (F::state(m->contents + i) == MAPKIT_EMPTY) {
			return i;
		}
		// The first deleted slot is remembered but not yet taken, as the key may be live further
		// along the path. Returning at once could store the same key twice.
		const long d = i;
		while (1) {
			i -= s;
			if (i < 0) {
				i += size;
			}
			int st = F::state(m->contents + i);
			if (st == MAPKIT_EMPTY) {
				return d;
			}
			if (st == MAPKIT_LIVE && F::holds(m->contents + i, key)) {
				return -(i + 1);
			}
		}
	}

	// The target load is (3 minusedfactor + maxfillfactor) / 4, nearer to the lower limit, so that
	// many insertions fit before the next growth. With the factors 0.2 and 0.5 the load is 0.275,
	// and n = 157 gives 570.
	static long growsize(const M *m, long n)
	{
		return (long) (n * 4.0 / (3.0 * m->minusedfactor + m->maxfillfactor));
	}
	// Mirror image of growsize: the load after shrinking lies nearer to the upper limit, 0.425
	// with 0.2 and 0.5, which leaves room for further removals. n = 61 gives 143.
	static long shrinksize(const M *m, long n)
	{
		return (long) (n * 4.0 / (3.0 * m->maxfillfactor + m->minusedfactor));
	}
	// Aims at the middle of the two limits, a load of 0.35 with 0.2 and 0.5, for cases where
	// neither growth nor removal is expected to go on. n = 100 gives 285.
	static long meansize(const M *m, long n)
	{
		return (long) ((n + n) / (m->minusedfactor + m->maxfillfactor));
	}

	// Rebuilds the table with at least hint slots and moves the live entries over. A hint not
	// above used is raised to used + 1, so that a free slot remains; the hint can therefore also
	// be used to shrink.
	static int reallocate(M *m, long hint)
	{
		long target = (m->used >= hint ? m->used + 1 : hint);
		long newsize = mapkit_nextprime(target);
		// Can hold just at the end of the size table, where mapkit_nextprime returns less than it
		// was asked for.
		if (m->used >= newsize) {
			MAPKIT_FATAL(MAPKIT_ERR_SIZE);
		}
		size_t bytes = Pronvek_nbytes((size_t) newsize, sizeof(S));
		if (bytes == SIZE_MAX) {
			MAPKIT_FATAL(MAPKIT_ERR_MALLOC);
		}
		S *fresh = (S *) malloc(bytes);
		if (!fresh) {
			MAPKIT_FATAL(MAPKIT_ERR_MALLOC);
		}
		// All bytes 0xff: status 255 (empty), and key -1 (empty) for spvector.
		memset((void *) fresh, 0xff, bytes);

		// The map is switched to the new table before the entries move, because insertionindex
		// below probes through m->contents and m->size.
		S *old = m->contents;
		long oldsize = m->size;
		m->contents = fresh;
		m->size = newsize;
		m->maxfill = (long) (newsize * m->maxfillfactor);
		// Keeps one slot beyond the limit even with a fill factor of 1 or more; probing ends on an
		// empty slot.
		if (m->maxfill >= newsize) {
			m->maxfill = newsize - 1;
		}
		m->minused = (long) (newsize * m->minusedfactor);
		m->used = 0;

		if (old) {
			long placed = 0;
			for (long k = 0; k < oldsize; k++) {
				S *o = old + k;
				if (F::state(o) != MAPKIT_LIVE) {
					continue;
				}
				// Entries equal to the default are dropped in an alwaysdefault map, as a missing
				// key reads the same. used can therefore be smaller after a rebuild.
				if (m->alwaysdefault && mapkit_value_eq(o->value, m->defaultvalue)) {
					continue;
				}
				K key = F::key_of(o);
				uint64_t h = F::hash(key);
				long j = (long) (h % (uint64_t) newsize);
				// An empty home slot is taken directly, and just a collision needs the full probe.
				// The keys in the old table are distinct and the new one has no deleted slots, so
				// the index returned is an empty slot and not the negative "found" code.
				if (F::state(fresh + j) != MAPKIT_EMPTY) {
					j = insertionindex(m, key, h);
				}
				fresh[j] = *o;
				placed++;
			}
			free((void *) old);
			m->used = placed;
		}
		// No deleted slots have been carried over, so both counters agree again.
		m->fill = m->used;
		return MAPKIT_OK;
	}

	// Overwrites contents without freeing it, so a map in use has to be released first. With the
	// factors set here and n = 100, meansize gives 285 and the table gets 313 slots, with maxfill
	// 156 and minused 62.
	static int init_hint(M *m, long n)
	{
		m->size = 0;
		m->fill = 0;
		m->used = 0;
		m->maxfillfactor = 0.5;
		m->minusedfactor = 0.2;
		// Tells reallocate that there is no old table to move or free.
		m->contents = NULL;
		F::set_defaults(m);
		return reallocate(m, meansize(m, n));
	}

	// Frees the slot array itself and nothing that keys or values may point to. With size 0 no
	// home slot can be computed, so the map needs a new table before the next lookup.
	static void release(M *m)
	{
		free((void *) m->contents);
		m->contents = NULL;
		m->size = 0;
		m->fill = 0;
		m->used = 0;
		m->maxfill = 0;
		m->minused = 0;
	}

	static int copy(M *dst, const M *src)
	{
		// Has to come first: copying a map onto itself would otherwise free the slots it is about
		// to read.
		if (dst == src) {
			return MAPKIT_OK;
		}
		// A used destination gives its old slots back first.
		free((void *) dst->contents);
		*dst = *src;
		// The struct assignment has just copied the pointer of src; clearing it keeps the two maps
		// from sharing one slot array.
		dst->contents = NULL;
		if (src->contents) {
			size_t bytes = (size_t) src->size * sizeof(S);
			dst->contents = (S *) malloc(bytes);
			if (!dst->contents) {
				MAPKIT_FATAL(MAPKIT_ERR_MALLOC);
			}
			// A byte copy keeps the slot positions and deleted marks, so probe paths and the
			// copied counters stay valid without rehashing. Where a key or value is a pointer,
			// both maps then refer to the same object.
			memcpy((void *) dst->contents, (const void *) src->contents, bytes);
		}
		return MAPKIT_OK;
	}

	// n is the total number of entries wanted, not the number to add. Deleted slots (fill - used)
	// reduce what fits below maxfill: with maxfill 156, used 40 and fill 60 there is room for 136,
	// so n = 150 rebuilds the table to 433 slots.
	static int ensurecapacity(M *m, long n)
	{
		if (m->maxfill + m->used - m->fill < n) {
			return reallocate(m, meansize(m, n));
		}
		return MAPKIT_OK;
	}

	// Recomputes both limits from the factors, which ends the suspension of minused by setall and
	// removeall and takes up changed factors. It rebuilds when used is too low or fill, deleted
	// slots included, is too high.
	static int adjustcapacity(M *m)
	{
		m->minused = (long) (m->size * m->minusedfactor);
		m->maxfill = (long) (m->size * m->maxfillfactor);
		if (m->used < m->minused || m->fill > m->maxfill) {
			return reallocate(m, meansize(m, m->used));
		}
		return MAPKIT_OK;
	}

	// A missing key yields the default value in an alwaysdefault map; in other maps it is a fatal
	// error, so callers there must know that the key exists.
	static V value_s(M *m, K key, uint64_t h)
	{
		long j = keyindex(m, key, h);
		if (j >= 0) {
			return m->contents[j].value;
		}
		if (!m->alwaysdefault) {
			MAPKIT_FATAL(MAPKIT_ERR_NOTFOUND);
		}
		return m->defaultvalue;
	}

	static int set_s(M *m, K key, V value, uint64_t h)
	{
		long j = insertionindex(m, key, h);
		if (j < 0) {
			m->contents[-j - 1].value = value;
			return MAPKIT_OK;
		}
		S *s = m->contents + j;
		// The old state has to be read before set_live overwrites it, since it decides whether
		// fill rises.
		int was = F::state(s);
		F::set_live(s, key);
		s->value = value;
		m->used++;
		// A reused deleted slot was already counted in fill, so just used grows and the limit
		// cannot be crossed.
		if (was == MAPKIT_DELETED) {
			return MAPKIT_OK;
		}
		m->fill++;
		// Growth comes after the entry is stored, so its slot may move at once. In a table of 313
		// slots the 157th filled slot crosses maxfill 156 and leads to 571 slots. The new size
		// follows used, not fill: with 63 live entries among the 157 the table is rebuilt with 229
		// slots, mainly to get rid of deleted ones.
		if (m->fill > m->maxfill) {
			return reallocate(m, growsize(m, m->used));
		}
		return MAPKIT_OK;
	}

	// The table grows before the entry is written, so the address stays valid.
	static V *insertptr_s(M *m, K key, uint64_t h)
	{
		long j = insertionindex(m, key, h);
		if (j < 0) {
			return &(m->contents[-j - 1].value);
		}
		if (F::state(m->contents + j) == MAPKIT_EMPTY) {
			// Tests >= where set_s tests > afterwards, because the new slot is not yet counted;
			// used + 1 takes it into account for the new size.
			if (m->fill >= m->maxfill) {
				int rc = reallocate(m, growsize(m, m->used + 1));
				if (rc) {
					MAPKIT_FATAL(rc);
				}
				// The earlier index refers to the table just given up, so the key has to be probed
				// again in the new one.
				j = insertionindex(m, key, h);
			}
			m->fill++;
		}
		S *s = m->contents + j;
		F::set_live(s, key);
		// A new entry starts at the default, so a caller can add to it through the pointer. In an
		// alwaysdefault map it stays invisible to iteration until its value changes. An existing
		// key returns above with its value untouched.
		s->value = m->defaultvalue;
		m->used++;
		return &(s->value);
	}

	// Gives the address of a stored value and inserts nothing. An entry equal to the default
	// counts as absent in an alwaysdefault map, the same rule as in visible. The address holds
	// until the table is next rebuilt.
	static V *ptr_s(M *m, K key, uint64_t h)
	{
		long j = keyindex(m, key, h);
		if (j < 0) {
			return NULL;
		}
		S *s = m->contents + j;
		if (m->alwaysdefault && mapkit_value_eq(s->value, m->defaultvalue)) {
			return NULL;
		}
		return &(s->value);
	}

	static int remove_s(M *m, K key, uint64_t h)
	{
		long j = keyindex(m, key, h);
		if (j < 0) {
			// Removing an absent key is no error in an alwaysdefault map, where absence merely
			// means the default value.
			return m->alwaysdefault ? MAPKIT_OK : MAPKIT_ERR_NOTFOUND;
		}
		// The slot becomes deleted and not empty, because keys stored further along the same probe
		// path would otherwise no longer be found. For the same reason fill stays as it is and
		// just used falls.
		F::set_deleted(m->contents + j);
		m->used--;
		// A removal can move the whole table, so slot indexes held across it may be stale. With
		// 313 slots and minused 62, falling to 61 entries asks for 143 and gives 151 slots. A map
		// sized by a hint but hardly filled shrinks at its first removal.
		if (m->used < m->minused) {
			return reallocate(m, shrinksize(m, m->used));
		}
		return MAPKIT_OK;
	}

	// Returns the first visible slot after i, or -1 at the end. Start with -1 and pass the last
	// result back in; the order is that of the slots, not of the keys. An index is meaningful just
	// as long as the table is not rebuilt.
	static long next(const M *m, long i)
	{
		for (long k = (i < -1 ? 0 : i + 1); k < m->size; k++) {
			if (visible(m, m->contents + k)) {
				return k;
			}
		}
		return -1;
	}

	// Pointer form of next: NULL starts the walk and NULL ends it. The slot passed in must belong
	// to the present table, as the end is computed from m->contents.
	static S *nextptr(const M *m, S *slot)
	{
		if (!m->contents) {
			return NULL;
		}
		S *end = m->contents + m->size;
		for (S *s = (slot ? slot + 1 : m->contents); s < end; s++) {
			if (visible(m, s)) {
				return s;
			}
		}
		return NULL;
	}

	static int getall(const M *m, R **records, long *n)
	{
		// used bounds the number of visible entries, so the array cannot overflow, though it may
		// be longer than the count returned. At least one record is requested, because malloc(0)
		// may return NULL and would look like a failure. The array passes to the caller.
		R *r = (R *) malloc((size_t) (m->used > 0 ? m->used : 1) * sizeof(R));
		if (!r) {
			MAPKIT_FATAL(MAPKIT_ERR_MALLOC);
		}
		long count = 0;
		for (long k = 0; k < m->size; k++) {
			if (visible(m, m->contents + k)) {
				F::to_record(r + count, m->contents + k);
				count++;
			}
		}
		*records = r;
		*n = count;
		return MAPKIT_OK;
	}

	static int compare(const void *a, const void *b)
	{
		return F::record_cmp((const R *) a, (const R *) b);
	}

	// Sorts the array from getall by the family's record_cmp; the table itself keeps its order.
	static int getall_sorted(const M *m, R **records, long *n)
	{
		int rc = getall(m, records, n);
		if (rc) {
			MAPKIT_FATAL(rc);
		}
		qsort((void *) *records, (size_t) *n, sizeof(R), compare);
		return MAPKIT_OK;
	}

	// Removes live entries equal to the default, also in maps without alwaysdefault, where looking
	// them up afterwards is fatal in value_s. The slots stay counted in fill unless the table is
	// rebuilt below.
	static int clean(M *m)
	{
		for (long k = 0; k < m->size; k++) {
			S *s = m->contents + k;
			if (F::state(s) == MAPKIT_LIVE && mapkit_value_eq(s->value, m->defaultvalue)) {
				F::set_deleted(s);
				m->used--;
			}
		}
		// Tested once after the loop, since a rebuild inside it would replace the slots being
		// walked.
		if (m->used < m->minused) {
			return reallocate(m, meansize(m, m->used));
		}
		return MAPKIT_OK;
	}

	static int setall(M *m, R *records, long n)
	{
		// Reserves room as if all n keys were new; keys already present simply leave part of it
		// unused.
		int rc = ensurecapacity(m, n + m->used);
		if (rc) {
			MAPKIT_FATAL(rc);
		}
		if (m->alwaysdefault) {
			// used cannot fall below 0, so this switches off the shrink test while the reserved
			// table is being filled. adjustcapacity sets the limit again after the loop.
			m->minused = 0;
		}
		for (long k = 0; k < n; k++) {
			rc = mapkit_fe_set<F>(m, F::record_key(records + k), records[k].value);
			if (rc) {
				MAPKIT_FATAL(rc);
			}
		}
		if (m->alwaysdefault) {
			rc = adjustcapacity(m);
			if (rc) {
				MAPKIT_FATAL(rc);
			}
		}
		return MAPKIT_OK;
	}

	static int removeall(M *m, typename F::RKey *keys, long n)
	{
		// Without this, a long run of removals could rebuild the table several times on the way
		// down. The limit is restored by adjustcapacity, which shrinks at most once.
		m->minused = 0;
		for (long k = 0; k < n; k++) {
			int rc = mapkit_fe_remove<F>(m, F::removal_key(keys[k]));
			if (rc) {
				MAPKIT_FATAL(rc);
			}
		}
		int rc = adjustcapacity(m);
		if (rc) {
			MAPKIT_FATAL(rc);
		}
		return MAPKIT_OK;
	}

	static void printstats(const M *m)
	{
		Pronvek_notice(stderr,
			       "MAPKIT: %s statistics\nMAPKIT: alwaysdefault = %d\nMAPKIT: minused = %ld, maxfill = %ld\n"
			       "MAPKIT: minusedfactor = %g, maxfillfactor = %g\n", F::name(), m->alwaysdefault, m->minused,
			       m->maxfill, m->minusedfactor, m->maxfillfactor);
	}
};

// The hash handed in (families with a hash argument) or computed here.
#define MAPKIT_HV_0(NAME, key) NAME##_family::hash(key)
// Expands to the bare identifier hash, so the function using it must have a parameter of exactly
// that name.
#define MAPKIT_HV_1(NAME, key) hash

// Defines the public functions of one family as thin calls into mapkit_core. H is 0 or 1 and
// selects, through MAPKIT_HV_, whether the _s functions compute the hash or take it from the
// caller. A hash passed in must match the one the family computes, because a rebuild places
// entries by F::hash. NAME_init uses a hint of 100 entries.
#define MAPKIT_DEFINE(NAME, K, V, H, KEYKIND, SLOTKIND, DEF, ALWAYS, RK) \
	typedef mapkit_core<NAME##_family> NAME##_core; \
	int NAME##_init(NAME *m) \
	{ \
		return NAME##_core::init_hint(m, 100); \
	} \
	int NAME##_init_hint(NAME *m, long n) \
	{ \
		return NAME##_core::init_hint(m, n); \
	} \
	void NAME##_free(NAME *m) \
	{ \
		NAME##_core::release(m); \
	} \
	int NAME##_copy(NAME *dst, const NAME *src) \
	{ \
		return NAME##_core::copy(dst, src); \
	} \
	long NAME##_growsize(NAME *m, long n) \
	{ \
		return NAME##_core::growsize(m, n); \
	} \
	long NAME##_shrinksize(NAME *m, long n) \
	{ \
		return NAME##_core::shrinksize(m, n); \
	} \
	long NAME##_meansize(NAME *m, long n) \
	{ \
		return NAME##_core::meansize(m, n); \
	} \
	int NAME##_reallocate(NAME *m, long hint) \
	{ \
		return NAME##_core::reallocate(m, hint); \
	} \
	int NAME##_ensurecapacity(NAME *m, long n) \
	{ \
		return NAME##_core::ensurecapacity(m, n); \
	} \
	int NAME##_adjustcapacity(NAME *m) \
	{ \
		return NAME##_core::adjustcapacity(m); \
	} \
	V NAME##_value_s(NAME *m, K key MAPKIT_HP_##H) \
	{ \
		return NAME##_core::value_s(m, key, MAPKIT_HV_##H(NAME, key)); \
	} \
	int NAME##_get_s(NAME *m, K key, V *value MAPKIT_HP_##H) \
	{ \
		*value = NAME##_core::value_s(m, key, MAPKIT_HV_##H(NAME, key)); \
		return MAPKIT_OK; \
	} \
	int NAME##_set_s(NAME *m, K key, V value MAPKIT_HP_##H) \
	{ \
		return NAME##_core::set_s(m, key, value, MAPKIT_HV_##H(NAME, key)); \
	} \
	V *NAME##_insertptr_s(NAME *m, K key MAPKIT_HP_##H) \
	{ \
		return NAME##_core::insertptr_s(m, key, MAPKIT_HV_##H(NAME, key)); \
	} \
	V *NAME##_ptr_s(NAME *m, K key MAPKIT_HP_##H) \
	{ \
		return NAME##_core::ptr_s(m, key, MAPKIT_HV_##H(NAME, key)); \
	} \
	int NAME##_remove_s(NAME *m, K key MAPKIT_HP_##H) \
	{ \
		return NAME##_core::remove_s(m, key, MAPKIT_HV_##H(NAME, key)); \
	} \
	long NAME##_keyindex(NAME *m, K key MAPKIT_HP_##H) \
	{ \
		return NAME##_core::keyindex(m, key, MAPKIT_HV_##H(NAME, key)); \
	} \
	long NAME##_insertionindex(NAME *m, K key MAPKIT_HP_##H) \
	{ \
		return NAME##_core::insertionindex(m, key, MAPKIT_HV_##H(NAME, key)); \
	} \
	long NAME##_next(NAME *m, long i) \
	{ \
		return NAME##_core::next(m, i); \
	} \
	NAME##_slot *NAME##_nextptr(NAME *m, NAME##_slot *slot) \
	{ \
		return NAME##_core::nextptr(m, slot); \
	} \
	int NAME##_getall(NAME *m, NAME##_record **records, long *n) \
	{ \
		return NAME##_core::getall(m, records, n); \
	} \
	int NAME##_getall_sorted(NAME *m, NAME##_record **records, long *n) \
	{ \
		return NAME##_core::getall_sorted(m, records, n); \
	} \
	int NAME##_clean(NAME *m) \
	{ \
		return NAME##_core::clean(m); \
	} \
	int NAME##_setall(NAME *m, NAME##_record *records, long n) \
	{ \
		return NAME##_core::setall(m, records, n); \
	} \
	int NAME##_removeall(NAME *m, RK *keys, long n) \
	{ \
		return NAME##_core::removeall(m, keys, n); \
	} \
	void NAME##_printstats(NAME *m) \
	{ \
		NAME##_core::printstats(m); \
	} \
	int NAME##_compare(const void *a, const void *b) \
	{ \
		return NAME##_core::compare(a, b); \
	}

// Expands the definitions above for the families in the list, which is also where the template
// gets instantiated.
MAPKIT_FAMILIES(MAPKIT_DEFINE)

int map_id_setmany(map_id *m, const int *keys, const double *values, long n)
{
	// Shared by both loops: the fast one stops at the first entry it cannot take, and the general
	// one goes on from there. Maps with alwaysdefault or with deleted slots (fill different from
	// used) skip the fast loop.
	long k = 0;
	// The probe of map_id_set without deleted slots: the home slot h % size,
	// then steps of h % (size - 2) down to the first empty slot or the key.
	if (!m->alwaysdefault && m->fill == m->used && m->size > 2 && (uint64_t) m->size <= UINT32_MAX) {
		// The guard has checked that size is above 2 and fits 32 bits, so neither this narrowing
		// nor the modulus size - 2 can go wrong.
		const uint32_t size = (uint32_t) m->size, size2 = size - 2;
		const uint64_t c = mapkit_fastmod_const(size), c2 = mapkit_fastmod_const(size2);
		// The local copies of the table pointer and limit stay valid because nothing in the fast
		// loop reallocates.
		map_id_slot *t = m->contents;
		const long maxfill = m->maxfill;
		long fill = m->fill;
		// The test fill < maxfill holds before an entry is taken, so a new key cannot cross the
		// limit and the probe is sure to meet an empty slot. With fill 155 and maxfill 156 one
		// more new key is stored here; the entries after it go through map_id_set, which may grow
		// the table. A negative key also ends this loop.
		for (; k < n && keys[k] >= 0 && fill < maxfill; k++) {
			const int key = keys[k];
			long i = (long) mapkit_fastmod((uint32_t) key, c, size);
			// With no deleted slots, a slot that is not empty is live, so comparing the key is
			// enough.
			if (t[i].status != MAPKIT_EMPTY && t[i].key != key) {
				long s = (long) mapkit_fastmod((uint32_t) key, c2, size2);
				s = (s ? s : 1);
				do {
					i -= s;
					if (i < 0) {
						i += size;
					}
				} while (t[i].status != MAPKIT_EMPTY && t[i].key != key);
			}
			// The probe ended on an empty slot or on the key itself. Just the first case adds an
			// entry; in the second the value is replaced, so of repeated keys the last value
			// stays.
			if (t[i].status == MAPKIT_EMPTY) {
				t[i].status = MAPKIT_LIVE;
				t[i].key = key;
				fill++;
			}
			t[i].value = values[k];
		}
		// used must be updated before m->fill is overwritten, as the difference is the number of
		// new entries. Both rise equally, since no deleted slot was reused.
		m->used += fill - m->fill;
		m->fill = fill;
	}
	for (; k < n; k++) {
		int rc = map_id_set(m, keys[k], values[k]);
		// Entries stored before the failure stay in the map.
		if (rc) {
			return rc;
		}
	}
	return MAPKIT_OK;
}
