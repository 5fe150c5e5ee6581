/*
 * Gives a declaration default visibility, so users of the shared library can link to it.
 */
#pragma once

#define OVRIX_EXPORT __attribute__((visibility("default")))
