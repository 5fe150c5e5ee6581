#pragma once

// DOT1X_FOR_EACH(F, context, a, b, ...) expands to F(context, a) F(context, b) ..., for lists of
// up to 64 items. The declaration macros in this folder walk their lists with it.

#define DOT1X_FOR_EACH(F, context, ...) \
  __VA_OPT__(DOT1X_SCAN64(DOT1X_STEP(F, context, __VA_ARGS__)))
#define DOT1X_STEP(F, context, item, ...) \
  F(context, item) __VA_OPT__(DOT1X_STEP_AGAIN DOT1X_PARENS(F, context, __VA_ARGS__))
#define DOT1X_STEP_AGAIN() DOT1X_STEP
#define DOT1X_PARENS ()
#define DOT1X_SCAN64(...) DOT1X_SCAN16(DOT1X_SCAN16(DOT1X_SCAN16(DOT1X_SCAN16(__VA_ARGS__))))
#define DOT1X_SCAN16(...) DOT1X_SCAN4(DOT1X_SCAN4(DOT1X_SCAN4(DOT1X_SCAN4(__VA_ARGS__))))
#define DOT1X_SCAN4(...) DOT1X_SCAN1(DOT1X_SCAN1(DOT1X_SCAN1(__VA_ARGS__)))
#define DOT1X_SCAN1(...) __VA_ARGS__

// DOT1X_UNWRAP (a, b) is a, b.
#define DOT1X_UNWRAP(...) __VA_ARGS__

// A row is (kind, arguments...). With the context (PREFIX_, PICK), DOT1X_ROW expands it to
// PREFIX_kind(PICK, arguments...).
#define DOT1X_ROW(context, row) DOT1X_ROW_OPENED(DOT1X_UNWRAP context, DOT1X_UNWRAP row)
#define DOT1X_ROW_OPENED(...) DOT1X_ROW_OF_KIND(__VA_ARGS__)
#define DOT1X_ROW_OF_KIND(PREFIX, PICK, kind, ...) PREFIX##kind(PICK, __VA_ARGS__)
