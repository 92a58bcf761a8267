#pragma once

#include <QString>

// How far a recognised text is from the true text. Both are compared as words separated by
// single blanks: line breaks and runs of blanks count as one blank, since layouts differ in
// where a line ends but not in what is read.
struct TextAccuracy
{
    qsizetype characters = 0;      // of the true text
    qsizetype characterErrors = 0; // edits (insert, delete, substitute) to reach it
    qsizetype words = 0;           // of the true text
    qsizetype wordsRight = 0;      // true words found, in order (longest common subsequence)

    static TextAccuracy compare(const QString& truth, const QString& reading);
};
