// Android system properties.
#pragma once

extern "C" {

constexpr int PROPERTY_VALUE_MAX = 92;

// Copies the value of key (or default_value) into value, at most
// PROPERTY_VALUE_MAX bytes with the terminator; returns its length.
int property_get(const char* key, char* value, const char* default_value);

}  // extern "C"
