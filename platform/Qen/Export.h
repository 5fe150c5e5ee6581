#pragma once

#define QEN_EXPORT __attribute__((visibility("default")))
