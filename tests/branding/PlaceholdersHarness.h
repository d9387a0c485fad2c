// Checks placeholder expansion on any bytes against a plain model of its rule; shared by the fuzz
// target and the regression test of its findings.
#pragma once

#include <cstddef>

// Splits data at NUL bytes into a text and the values of OEMPRODUCT, OEMNAME, OEMURL, OEMMAIL
// and OEMYEAR (bytes read as Latin-1, so every input is a text), expands the text and compares
// the result with the model: each "<" up to the next ">" is replaced by the value of the key
// between them (nothing for an unknown key), an unclosed "<" stays, no value is scanned again.
bool ExpansionKeepsItsRules(const void* data, std::size_t size);
