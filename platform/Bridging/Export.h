/*
 * Gives a declaration default visibility, so other libraries can link to it even under
 * -fvisibility=hidden.
 */
#pragma once

#define BRIDGING_EXPORT __attribute__((visibility("default")))
