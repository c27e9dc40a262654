/*
 * Makes the number printed on a production line's box, in two halves: one function reads the
 * database and draws the sequence value, the other turns a drawn value into text and runs no query
 * of its own. The factory code is read first because the text half may append it. Standard
 * exceptions end inside both functions, so a caller sees a failure only as an empty text.
 */
#include "NumeroCaixa.h"

#include "NomeConsulta.h"
#include "TextoValor.h"
#include "U_KALDA.h"

namespace {
const QString Q_CodigoFabrica = QStringLiteral(
    "select codigo_fabrica from KALDA_PCP.LINHA_PRODUCAO where id_linha_producao = :id_linha_producao");
const QString Q_ParametroNumeroEtiqueta = QStringLiteral(
    "select p.*, e.sif\n"
    "  from KALDA_PCP.PARAMETRO_NUMERO_ETIQUETA p, KALDA_FIS.EMPRESA e\n"
    " where p.codigo_empresa = e.codigo_empresa\n"
    "   and e.codigo_empresa = :codigo_empresa");
} // namespace

QString GerarNumeroCaixaLinha(double idLinhaProducao, QString &codigoFabrica, const QString &alias)
{
    // This lookup has a try of its own so that a failure here does not stop the numbering. A line
    // without a row is no failure: it clears codigoFabrica.
    try {
        Consulta q(CONSULTA(Q_CodigoFabrica), alias, Consulta::Preparada);
        q.bind(QStringLiteral("id_linha_producao"), idLinhaProducao).exec();
        codigoFabrica = q.next() ? TextoCampo(q.value(0)) : QString();
    } catch (const std::exception &) {
        // the factory code keeps the value the caller gave
    }
    try {
        const QVariant empresa = BuscaValor(QStringLiteral("KALDA_PCP.LINHA_PRODUCAO"),
                                            QStringLiteral("CODIGO_EMPRESA"),
                                            QStringLiteral("ID_LINHA_PRODUCAO"), QString(), idLinhaProducao);
        QString formato;
        int imprimeEmpresa = 0;
        {
            Consulta q(CONSULTA(Q_ParametroNumeroEtiqueta), alias, Consulta::Preparada);
            q.bind(QStringLiteral("codigo_empresa"),
                   empresa.isNull() ? QVariant(QMetaType(QMetaType::Double)) : QVariant(empresa.toDouble()));
            q.exec();
            if (q.next()) {
                formato = q.value(QStringLiteral("formato_numero_caixa")).toString();
                imprimeEmpresa = q.value(QStringLiteral("imprime_empresa")).toInt();
            }
        }
        // Drawn last, so that a lookup that throws uses up no sequence value. When no parameter
        // row was found, the format is empty and the factory code is not printed.
        const double sequencia = ProximoValorSequencia(QStringLiteral("KALDA_PCP.SQ_NUMERO_CAIXA"));
        return FormatarNumeroCaixa(sequencia, formato, imprimeEmpresa == 1, codigoFabrica);
    } catch (const std::exception &) {
        return QString();
    }
}

QString FormatarNumeroCaixa(double sequencia, const QString &formato, bool imprimeEmpresa,
                            const QString &codigoFabrica)
{
    try {
        QString numero = FormatarMascaraNumerica(sequencia, formato.isEmpty() ? QStringLiteral("00000000") : formato);
        // Sequence 1234 with an empty format and factory code "7" gives "00001234", then "007", so
        // "00001234007".
        if (imprimeEmpresa)
            numero += FormatarMascaraNumerica(NumeroObrigatorio(codigoFabrica, QStringLiteral("codigo_fabrica")),
                                              QStringLiteral("000"));
        return numero;
    } catch (const std::exception &) {
        return QString();
    }
}
