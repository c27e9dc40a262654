#pragma once
// Where the simulated conveyor gets its boxes: a file, the command line, or the pre-labels
// of the ERP database.

#include <QString>
#include <QStringList>

// One reading per line; blank lines and lines starting with '#' are skipped.
// False with `erro` when the file cannot be read or a reading is longer than 32 characters.
bool LerArquivoLeituras(const QString &caminho, QStringList &leituras, QString &erro);

// False with `erro` naming the first reading longer than the PLC's 32 data items.
bool ValidarLeituras(const QStringList &leituras, QString &erro);

// The reading the conveyor sends for a box: product code (9 digits), pre-label serial
// (10 digits), temperature, line type, one unused position, pieces (2 digits), a separator,
// then the gross weight in grams and "g". Empty when a field does not fit its positions.
QString LeituraPreEtiqueta(const QString &codigoProduto, qulonglong idPreEtiqueta, int pecas,
                           double pesoBrutoKg);

// Readings of the line's pre-labels that have no box recorded yet, oldest first.
// `conexao` is a libpq connection string ("host=... dbname=..."). False with `erro`;
// pre-labels whose reading does not fit the PLC's items are skipped and named in `avisos`.
bool LeiturasDoBanco(const QString &conexao, int linha, QStringList &leituras, QString &erro,
                     QStringList &avisos);
