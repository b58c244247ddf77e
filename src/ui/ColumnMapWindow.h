#pragma once
// The window that asks which field each column of a CSV file holds, when the file's header names none the
// program knows: each column with its first values and a choice of field, address part, comment line or skip.
#include "core/exchange/Csv.h"

#include <QDialog>
#include <vector>

class QCheckBox;
class QComboBox;

namespace telvara {

struct ColumnChoice {
    exchange::CsvColumns columns;
    bool firstRowIsHeader = true;
};

class TColumnMapForm : public QDialog {
    Q_OBJECT
public:
    // `rows` are the file's first rows (the header, if there is one, first); `guess` the columns to start from.
    TColumnMapForm(const std::vector<QStringList>& rows, const exchange::CsvColumns& guess, QWidget* parent = nullptr);

    // What the window shows now: a comment line is labelled with its column's name, or "Column n" without one.
    ColumnChoice Choice() const;

private:
    std::vector<QComboBox*> boxes_; // "Column1", "Column2"...
    QCheckBox* FirstRowBox = nullptr;
    QStringList header_;
};

} // namespace telvara
