// libFuzzer target for the label text that comes from the ERP's layouts: the parameters of a
// layout's query, the filling of a ZPL template with a row, the box-number mask and the
// Windows-1252 label files. Besides crashes and hangs it checks what each one promises, among
// them that column data never becomes a printer command.
//
// Input: pieces separated by 0xFF bytes (read as UTF-8): the query, the template, a mask, then
// column name / value pairs of the row. The whole input is also a label file's bytes.
#include "CodificacaoAnsi.h"
#include "TextoEtiqueta.h"
#include "TextoValor.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define VERIFICAR(condicao)                                                                        \
    do {                                                                                           \
        if (!(condicao)) {                                                                         \
            std::fprintf(stderr, "falhou: %s (linha %d)\n", #condicao, __LINE__);                  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace {

// The commands of a ZPL text as the printer reads them: a prefix and the two characters of the
// command's name after it, which may be prefixes themselves (~~~ is one command, not three).
QStringList comandos(const QString &zpl)
{
    QStringList r;
    qsizetype i = 0;
    while (i < zpl.size()) {
        if (zpl.at(i) == QLatin1Char('^') || zpl.at(i) == QLatin1Char('~')) {
            r << zpl.mid(i, 3).toUpper();
            i += 3;
        } else {
            ++i;
        }
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *dados, size_t tamanho)
{
    const QByteArray bruto(reinterpret_cast<const char *>(dados), static_cast<qsizetype>(tamanho));

    // A label file read and written again keeps every byte.
    VERIFICAR(CodificarWindows1252(DecodificarWindows1252(bruto)) == bruto);

    const QList<QByteArray> pedacos = bruto.split('\xFF');
    const QString sql = QString::fromUtf8(pedacos.value(0));
    const QString modelo = QString::fromUtf8(pedacos.value(1));
    const QString mascara = QString::fromUtf8(pedacos.value(2)).left(64);

    // Every declared parameter is a name written after a colon in the query, once.
    const QStringList nomes = ParametrosDoSql(sql);
    for (const QString &n : nomes) {
        VERIFICAR(!n.isEmpty());
        VERIFICAR(sql.contains(QLatin1Char(':') + n));
        VERIFICAR(nomes.count(n) == 1);
    }

    QSqlRecord linha;
    for (qsizetype i = 3; i + 1 < pedacos.size(); i += 2) {
        QSqlField campo(QString::fromUtf8(pedacos.at(i)), QMetaType(QMetaType::QString));
        campo.setValue(QString::fromUtf8(pedacos.at(i + 1)));
        linha.append(campo);
    }
    const QString texto = PreencherEtiquetaZPL(modelo, linha);
    if (!modelo.contains(QStringLiteral("<<")))
        VERIFICAR(texto == modelo); // nothing to fill

    // The filled label holds exactly the layout's commands, apart from the ^FH that turns on
    // escapes for a field whose data holds a prefix. (A layout that puts a placeholder in a
    // command's name lets data name the command: not a layout this checks.)
    QStringList doModelo = comandos(modelo);
    bool nomesComPrefixo = false;
    for (int c = 0; c < linha.count(); ++c)
        nomesComPrefixo = nomesComPrefixo || linha.fieldName(c).contains(QLatin1Char('^')) ||
                          linha.fieldName(c).contains(QLatin1Char('~'));
    if (!nomesComPrefixo && std::none_of(doModelo.begin(), doModelo.end(), [](const QString &c) {
            return c.contains(QLatin1Char('<'));
        })) {
        QStringList doTexto = comandos(texto);
        const qsizetype fhModelo = doModelo.removeAll(QStringLiteral("^FH"));
        const qsizetype fhTexto = doTexto.removeAll(QStringLiteral("^FH"));
        VERIFICAR(doTexto == doModelo);
        VERIFICAR(fhTexto >= fhModelo);
    }

    // A mask of placeholders only shows the number, zero-padded to the mask's zeros.
    const double valor = static_cast<double>(tamanho * 7919 % 100000000);
    const QString numero = FormatarMascaraNumerica(valor, mascara);
    if (!mascara.isEmpty() && mascara.count(QLatin1Char('0')) == mascara.size()) {
        const QString esperado = QString::number(static_cast<qlonglong>(valor)).rightJustified(mascara.size(), QLatin1Char('0'));
        VERIFICAR(numero == esperado);
    }
    return 0;
}
