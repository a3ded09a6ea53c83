// Keeps the support library non-empty.
namespace zarn_test_support { int empty_anchor = 0; }
