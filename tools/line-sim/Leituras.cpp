/*
 * Produces the readings a simulated PLC presents, from a text file or from the production
 * database. Both sources append to the caller's list, and their results fit in 32 characters: file
 * lines are checked by ValidarLeituras(), database rows are composed by LeituraPreEtiqueta(). A
 * line that is too long rejects the whole file, while a row that gives no reading only adds a
 * warning.
 */
#include "Leituras.h"

#include <QFile>
#include <QTextStream>

#include <cmath>
#include <libpq-fe.h>
#include <memory>

namespace {
constexpr int QTDE_DADOS = 32;
}

bool ValidarLeituras(const QStringList &leituras, QString &erro)
{
    for (const QString &l : leituras) {
        if (l.size() > QTDE_DADOS) {
            erro = QStringLiteral("Leitura com mais de %1 caracteres: \"%2\"").arg(QTDE_DADOS).arg(l);
            return false;
        }
    }
    return true;
}

bool LerArquivoLeituras(const QString &caminho, QStringList &leituras, QString &erro)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        erro = QStringLiteral("Não foi possível ler %1: %2").arg(caminho, f.errorString());
        return false;
    }
    QTextStream in(&f);
    // Collected apart, so the caller's list stays as it was when a line is refused.
    QStringList lidas;
    while (!in.atEnd()) {
        const QString linha = in.readLine();
        const QString t = linha.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        lidas << linha.trimmed();
    }
    if (!ValidarLeituras(lidas, erro))
        return false;
    leituras += lidas;
    return true;
}

QString LeituraPreEtiqueta(const QString &codigoProduto, qulonglong idPreEtiqueta, int pecas,
                           double pesoBrutoKg)
{
    const QString codigo = codigoProduto.trimmed();
    const QString serial = QString::number(idPreEtiqueta);
    const qint64 gramas = std::llround(pesoBrutoKg * 1000.0);
    const QString peso = QString::number(gramas);
    bool numerico = false;
    codigo.toULongLong(&numerico);
    if (!numerico || codigo.size() > 9 || serial.size() > 10 || pecas < 0 || pecas > 99 || gramas <= 0)
        return {};
    // Code 1234, id 567, 8 pieces and 12.345 kg give 000001234, 0000000567, 110, 08, % and 12345g
    // joined: 31 characters. The part around the grams takes 26, so six digits fit, up to 999999
    // g; a seventh returns an empty string.
    const QString leitura = codigo.rightJustified(9, QLatin1Char('0')) +
                            serial.rightJustified(10, QLatin1Char('0')) + QStringLiteral("110") +
                            QString::number(pecas).rightJustified(2, QLatin1Char('0')) +
                            QLatin1Char('%') + peso + QLatin1Char('g');
    return leitura.size() <= QTDE_DADOS ? leitura : QString();
}

bool LeiturasDoBanco(const QString &conexao, int linha, QStringList &leituras, QString &erro,
                     QStringList &avisos)
{
    const QByteArray ci = conexao.toUtf8();
    // The deleters release the connection and the result on every return; PQfinish is needed after
    // a failed connection too.
    std::unique_ptr<PGconn, decltype(&PQfinish)> db(PQconnectdb(ci.constData()), &PQfinish);
    if (PQstatus(db.get()) != CONNECTION_OK) {
        erro = QStringLiteral("Banco de dados: %1").arg(QString::fromUtf8(PQerrorMessage(db.get())).trimmed());
        return false;
    }
    // Takes the line's pre-labels with no row in lote_entrada, in id order. NULL pieces or weights
    // count as 0, and a total weight of 0 later turns the row into a warning.
    const char *sql =
        "SELECT p.codigo_produto, e.id_pre_etiqueta, COALESCE(e.pecas, 0),\n"
        "       COALESCE(e.peso_liquido, 0) + COALESCE(e.tara, 0)\n"
        "  FROM kalda_pcp.pre_etiqueta e\n"
        "  JOIN kalda_ven.produto p ON p.sequencial_produto = e.sequencial_produto\n"
        " WHERE e.id_linha_producao = $1::numeric\n"
        "   AND NOT EXISTS (SELECT 1 FROM kalda_pcp.lote_entrada le\n"
        "                    WHERE le.id_pre_etiqueta = e.id_pre_etiqueta)\n"
        " ORDER BY e.id_pre_etiqueta";
    const QByteArray l = QByteArray::number(linha);
    const char *valores[1] = {l.constData()};
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexecParams(db.get(), sql, 1, nullptr, valores, nullptr, nullptr, 0), &PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
        erro = QStringLiteral("Banco de dados: %1").arg(QString::fromUtf8(PQresultErrorMessage(r.get())).trimmed());
        return false;
    }
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        const QString codigo = QString::fromUtf8(PQgetvalue(r.get(), i, 0));
        // Values arrive as text and may carry decimals, so 567.00 is parsed and rounded to 567. A
        // double is exact for the ten digits an id may have.
        const auto id = static_cast<qulonglong>(std::llround(QByteArray(PQgetvalue(r.get(), i, 1)).toDouble()));
        const int pecas = static_cast<int>(std::lround(QByteArray(PQgetvalue(r.get(), i, 2)).toDouble()));
        const double peso = QByteArray(PQgetvalue(r.get(), i, 3)).toDouble();
        const QString leitura = LeituraPreEtiqueta(codigo, id, pecas, peso);
        if (leitura.isEmpty()) {
            avisos << QStringLiteral("Pré-etiqueta %1 ignorada: não cabe na leitura do PLC").arg(id);
            continue;
        }
        leituras << leitura;
    }
    return true;
}
