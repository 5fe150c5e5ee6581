/*
 * Gives a declaration default visibility, so that it can be linked to from outside its library.
 */
#pragma once

#define QEN_EXPORT __attribute__((visibility("default")))

#include <Qen/core/StandardLibrary.h>
