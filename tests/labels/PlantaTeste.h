#pragma once
// A small plant for label jobs: company, line, product, ZPL layouts, a TCP label printer, the
// dialog recorder and a clock that makes the 800 ms confirmation instant.

#include "BancoTeste.h"
#include "ConjuntoDadosEtiqueta.h"
#include "ImpressorasTeste.h"
#include "U_GeraEtiquetaProducao.h"

#include <QSqlDatabase>
#include <QThread>
#include <QWidget>

// Layouts of the plant: 900 box label, 901 an export layout, 902 a second label, 903 a ZPL
// layout whose query fails.
constexpr double LAYOUT_CAIXA = 900;
constexpr double LAYOUT_EXPORTACAO = 901;
constexpr double LAYOUT_SEGUNDA = 902;
constexpr double LAYOUT_QUEBRADO = 903;

class PlantaTeste
{
public:
    explicit PlantaTeste(const QString &modelo = QStringLiteral("erp_template"));
    BancoTeste db;
    DialogosGravados dialogos;
    RelogioTeste relogio;
    ImpressoraTcp impressora;

    // A good box of product 1050 on line 10, printed on the plant's printer with layout 900.
    TEtiqueta etiqueta() const;
    // Starts the job and waits for its flag (the interface thread keeps running meanwhile) and
    // for its thread to end. False when it did not finish in time.
    bool executar(const TEtiqueta &e, int ms = 15000);
    QStringList mensagens() const; // texts of the message window, in order
    QList<int> fontes() const;
    // Jobs received by the printer, as text.
    QStringList impressos(int esperados, int ms = 5000) const;
};

// A caller's dataset that counts how it is refreshed and in which thread.
class ConjuntoTeste : public TConjuntoDados
{
public:
    void Open() override;
    void Close() override { m_ativo = false; ++fechamentos; }
    bool Active() const override { return m_ativo; }
    bool IsEmpty() const override { return !m_ativo || m_atual >= m_linhas.size(); }
    void First() override { m_atual = 0; }
    void Next() override { ++m_atual; }
    bool Eof() const override { return IsEmpty(); }
    QVariant FieldByName(const QString &campo) const override;
    bool Locate(const QString &campo, const QVariant &valor) override;

    QStringList linhas{QStringLiteral("1050"), QStringLiteral("2070"), QStringLiteral("3090")};
    bool falharAoAbrir = false;
    int aberturas = 0;
    int fechamentos = 0;
    bool foraDaThreadPrincipal = false;
    int atual() const { return m_atual; }

private:
    bool m_ativo = false;
    QStringList m_linhas;
    int m_atual = 0;
};

// Counts how often the confirmation panel was shown.
class PainelTeste : public QWidget
{
public:
    int mostrado = 0;

protected:
    void showEvent(QShowEvent *e) override
    {
        ++mostrado;
        QWidget::showEvent(e);
    }
};

// A second session on the test's database, for a thread of its own (another station).
QSqlDatabase AbrirOutraSessao(const BancoTeste &db, const QString &nomeConexao);
