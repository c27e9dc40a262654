#pragma once
// DataMatrix (ECC 200) symbols for the printed tables, so a technician can scan a sample reading.

#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// One pixel per module, no quiet zone: black = dark module. A null image when the text
// cannot be encoded (the reason in *erro).
QImage ImagemDataMatrix(const QString &dados, QString *erro = nullptr);

// Paints the symbol as squares inside `alvo`, centred, keeping modules square.
void DesenharDataMatrix(QPainter &painter, const QRectF &alvo, const QImage &simbolo);
