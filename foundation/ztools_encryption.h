// Unit ztools_encryption: the program's two-key scrambler and its text forms.
//
// The scrambler XORs UTF-16 codes with a repeated key; its output may hold any code, NUL included,
// which is why callers store it as "~" text (three decimal digits a character) or "_" text
// (decimal codes joined by "_"). It hides a value from a casual look; it is not encryption.
#pragma once

#include <QString>

// Decimal text zero-padded to three digits; longer numbers stay whole.
QString qzIntToStr3(int number);

// "~" followed by three digits per UTF-16 code. Codes above 999 do not fit three digits: they
// are written as "#" followed by five digits, which qzDecodeTilde reads back.
QString qzEncodeTilde(const QString& text);
// Reverses qzEncodeTilde; a text not starting with "~" is returned unchanged. Raises
// qz::rtl::EConvertError when a group is not a decimal number.
QString qzDecodeTilde(const QString& text);

// Decimal codes joined by "_"; decoding skips empty groups.
QString qzEncodeCharCodes(const QString& text);
QString qzDecodeCharCodes(const QString& text);

// XOR of every UTF-16 code with the key repeated to the text's length. An empty key leaves the
// text as it is.
QString qzXorString(const QString& text, const QString& key);
QString qzEncryptString(const QString& keyA, const QString& keyB, const QString& text);
QString qzDecryptString(const QString& keyA, const QString& keyB, const QString& text);

// The two scrambler keys of one use ("login", "backup", ...). They are settings, not built in:
// read from HKEY_LOCAL_MACHINE "\Software\Norquell\Norquell ERP\Security", else from the same key
// of HKEY_CURRENT_USER; when neither holds them they are made once from the system's secure
// random source and stored (machine hive when writable, else the user's private hive).
struct qzScramblerKeys {
    QString keyA;
    QString keyB;
};
qzScramblerKeys qzGetScramblerKeys(const QString& vpurpose);
