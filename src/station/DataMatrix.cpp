/*
 * Encodes text as a DataMatrix symbol through the zint library and paints it with QPainter. The
 * two steps meet in a small greyscale image with one pixel per module, so encoding knows nothing
 * of the printed size. A failed encoding gives a null image, which the painting step accepts and
 * skips.
 */
#include "DataMatrix.h"

#include <QPainter>
#include <memory>
#include <zint.h>

QImage ImagemDataMatrix(const QString &dados, QString *erro)
{
    // The deleter frees the symbol on each return path, the failures included.
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> simbolo(ZBarcode_Create(), &ZBarcode_Delete);
    if (!simbolo) {
        if (erro)
            *erro = QStringLiteral("Memória insuficiente para o código DataMatrix.");
        return {};
    }
    simbolo->symbology = BARCODE_DATAMATRIX;
    simbolo->input_mode = UNICODE_MODE;
    simbolo->option_3 = DM_SQUARE; // square symbols only: the table's column has a square box
    const QByteArray utf8 = dados.toUtf8();
    const int r = ZBarcode_Encode(simbolo.get(), reinterpret_cast<const unsigned char *>(utf8.constData()),
                                  int(utf8.size()));
    // Codes below ZINT_ERROR are warnings: a symbol was still made, and it is used.
    if (r >= ZINT_ERROR) {
        if (erro)
            *erro = QString::fromLatin1(simbolo->errtxt);
        return {};
    }
    QImage img(simbolo->width, simbolo->rows, QImage::Format_Grayscale8);
    img.fill(Qt::white);
    for (int y = 0; y < simbolo->rows; ++y) {
        for (int x = 0; x < simbolo->width; ++x) {
            // modules are packed eight to a byte, lowest bit first
            if ((simbolo->encoded_data[y][x >> 3] >> (x & 7)) & 1)
                img.setPixel(x, y, qRgb(0, 0, 0));
        }
    }
    return img;
}

void DesenharDataMatrix(QPainter &painter, const QRectF &alvo, const QImage &simbolo)
{
    if (simbolo.isNull() || alvo.isEmpty())
        return;
    // The tighter side sets the module size and the rest becomes margin: a 10 by 10 symbol in a 30
    // by 20 target gets modules of 2 and 5 free on the left and right.
    const double modulo = qMin(alvo.width() / simbolo.width(), alvo.height() / simbolo.height());
    const QPointF origem(alvo.x() + (alvo.width() - modulo * simbolo.width()) / 2,
                         alvo.y() + (alvo.height() - modulo * simbolo.height()) / 2);
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // one rectangle per run of dark modules, a hair taller so viewers leave no seams
    const double folga = modulo * 0.02;
    for (int y = 0; y < simbolo.height(); ++y) {
        int x = 0;
        while (x < simbolo.width()) {
            if (qGray(simbolo.pixel(x, y)) >= 128) {
                ++x;
                continue;
            }
            // Dark modules 3 to 5 of a row become one rectangle three modules wide, starting at 3.
            const int inicio = x;
            while (x < simbolo.width() && qGray(simbolo.pixel(x, y)) < 128)
                ++x;
            painter.drawRect(QRectF(origem.x() + inicio * modulo, origem.y() + y * modulo,
                                    (x - inicio) * modulo, modulo + folga));
        }
    }
    painter.restore();
}
