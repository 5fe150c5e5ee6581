/*
 * Keeps marked symbols visible outside the library even under -fvisibility=hidden.
 */
#pragma once

#define DOT1X_EXPORT __attribute__((visibility("default")))
