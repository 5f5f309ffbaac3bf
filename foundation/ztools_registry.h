// Typed registry values of the programs (part of unit zTools).
//
// Type codes: 1 text, 3 32-bit integer, 5 Boolean (stored as integer 0 or 1), 6 double (stored
// as 8 bytes of binary data). Other codes read and write nothing.
#pragma once

#include "platform/rtl/variant.h"

#include <QString>

constexpr int qzRegTypeString = 1;
constexpr int qzRegTypeInteger = 3;
constexpr int qzRegTypeBoolean = 5;
constexpr int qzRegTypeFloat = 6;

// Writes a value below HKEY_CURRENT_USER, creating the key. Type 1 without vforce deletes the
// value when the text is empty. False when the key cannot be opened or the value not converted.
bool qzRegWriteValue(const QString& vkey, const QString& vname, const qz::rtl::Variant& vvalue, int vtype,
                     bool vforce);
// Reads a value below HKEY_CURRENT_USER (the key is created when missing); every error gives
// the default.
qz::rtl::Variant qzRegReadValue(const QString& vkey, const QString& vname, const qz::rtl::Variant& vdefault,
                                int vtype);

// The same below HKEY_LOCAL_MACHINE; an empty text always deletes a type 1 value.
bool qzRegWriteValueHKLM(const QString& vkey, const QString& vname, const qz::rtl::Variant& vvalue, int vtype);
// Reads below HKEY_LOCAL_MACHINE without creating the key; a missing key or value gives the
// default, a value that cannot be read raises qz::registry::RegistryError.
qz::rtl::Variant qzRegReadValueHKLM(const QString& vkey, const QString& vname, const qz::rtl::Variant& vdefault,
                                    int vtype);
