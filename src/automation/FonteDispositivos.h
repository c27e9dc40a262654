#pragma once
// The box readings of a scale/reader line: a serial barcode reader reads the box's pre-label
// and a scale, on a serial port or over TCP, weighs it. The devices are set up on the
// interface thread while the worker is built and stay there; their packet and socket events
// write into a RetornosDispositivos, where the worker takes (and waits for) their texts.

#include "AmbienteCiclo.h"
#include "Dispositivos.h"
#include "ProcessadorCaixa.h"
#include "Rotinas.h"
#include "U_RotinaBalanca.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <atomic>
#include <memory>
#include <optional>

class RetornosDispositivos;

class FonteDispositivos : public FonteLeitura
{
public:
    // Characters of a pre-label barcode.
    static constexpr int TAMANHO_CODIGO_BARRAS = 25;
    // How long the worker sleeps at most before it looks at the stop request again, and how
    // often it looks at the (injectable) clock while a weighing window is open.
    static constexpr int ESPERA_MAXIMA_MS = 250;
    static constexpr int FATIA_JANELA_MS = 20;

    // Interface thread, while the worker is built: VerificarPerifericos. A workstation without
    // a default scale item, or marked without serial port, raises AbortoSilencioso after
    // telling the operator; other device failures are told and the worker runs anyway.
    // Database failures raise ErroBanco.
    explicit FonteDispositivos(AmbienteCiclo &ambiente);
    ~FonteDispositivos() override;
    FonteDispositivos(const FonteDispositivos &) = delete;
    FonteDispositivos &operator=(const FonteDispositivos &) = delete;

    // FonteLeitura. ObterLeituraCaixa (worker thread) waits for the reader, checks the
    // pre-label and its line, weighs during the line's timeout_pesagem and returns the 25
    // barcode characters followed by the weight in grams and "g"; "" when the worker stops
    // while waiting for the reader.
    QString ObterLeituraCaixa(QString &vERRO) override;
    void AguardarProximaLeitura() override;
    void Pronto(bool) override {}
    // The stop (interface thread): ends a weighing under way without a weight and closes the
    // devices at once, so a new worker can open them.
    void Desconectar() override;
    // The end of the run (worker thread): the closes are queued to the devices' thread.
    void Fechar() override;
    bool DevolverLeitura(const QString &leitura, const std::optional<QString> &peso) override;
    std::optional<QString> TomarPesoSemBanco() override { return std::exchange(m_pesoSemBanco, std::nullopt); }
    bool LerSemBanco(const std::function<qint64(const QString &)> &registrar, CaixaRepetida &caixa) override;

    // The periodic restart (interface thread): the box under way is weighed to the end of its
    // window though the worker was told to stop; the devices then go to the next worker.
    void ManterCaixaEmCurso() { m_manterCaixa = true; }
    // The next worker's thread, once it owns the line: the devices are its now.
    void Repassar(AmbienteCiclo &ambiente);
    bool LeituraDevolvida() const override { return m_devolvida.has_value(); }

    // The devices' part of the per-box reset: the reader and serial scale texts (any thread).
    void LimparVariaveisCaixa();

    // The steps of the set-up, in the order VerificarPerifericos runs them.
    void VerificarPerifericos();
    void CriaListaBalanca();
    void SetarConfiguracaoLeitor();
    void SetarConfiguracaoBalancaGenerica();
    void SetarConfiguracaoBalanca();
    // One scale text: the parser's weight as text, "" when no weighing is open.
    QString LeituraGenerica(const QString &vString);

    // State, for the station and the tests.
    bool pesagemAtiva() const { return m_pesagemAtiva.load(); }
    // The worker waits for the reader (the box's reset is done).
    bool aguardandoLeitor() const { return m_aguardandoLeitor.load(); }
    bool parametrizado() const { return m_parametrizado; }
    bool vHabilitado_UE() const { return m_vHabilitado_UE; }
    int vLinhaProducao() const { return m_vLinhaProducao.load(); }
    int vLimite() const { return m_vLimite.load(); }
    int vImprimiEtiquetaErro() const { return m_vImprimiEtiquetaErro.load(); }
    double Peso_Gravar() const { return m_Peso_Gravar.load(); }
    const TParametrizacaoPeriferico &parametroPeriferico() const { return m_parametroPeriferico; }
    TComPort *ComPortLeitor() const { return m_ComPortLeitor; }
    TComPort *ComPortBalanca() const { return m_ComPortBalanca; }
    TClientSocket *ssClientBalanca() const { return m_ssClientBalanca; }
    QList<QObject *> ListaDeBalanca() const;
    RetornosDispositivos &retornos() const { return *m_retornos; }

private:
    struct LiberarNaThread
    {
        void operator()(QObject *o) const;
    };

    void VerificarPreEtiqueta(const QString &caixa, QString &vERRO);
    QString Pesar();
    // The weighing window of a box whose pre-label cannot be checked (the database is away):
    // as long as the station's own line gives it.
    QString PesarSemBanco();
    std::optional<QString> Passe();
    QString ProximoQuadro(const QString &texto);
    void LimparBuffersPortas();
    bool parado() const;

    AmbienteCiclo *m_ambiente;
    std::shared_ptr<RetornosDispositivos> m_retornos;
    std::shared_ptr<std::atomic<bool>> m_preparado;
    // Owns every device; freed in the devices' thread.
    std::unique_ptr<QObject, LiberarNaThread> m_raiz;

    int m_empresa = 0;
    QString m_estacao;
    QVariant m_idItemBalanca; // Q_Balanca's ID_PARAMETRO_BALANCA_ITEM
    int m_indiceBalanca = -1; // Q_Balanca's INDICE (-1: none)

    QPointer<TComPort> m_ComPortLeitor;
    QPointer<TComDataPacket> m_DataPacketLeitor;
    QPointer<TComPort> m_ComPortBalanca;        // the scale port in use
    QPointer<TComPort> m_ComPortBalancaProprio; // the worker's own, when the list has none
    QPointer<TComDataPacket> m_DataPacketBalanca;
    QPointer<TClientSocket> m_ssClientBalanca;
    // One entry per row of Q_ListaBalanca: a serial port, a client socket, or none.
    QList<QPointer<QObject>> m_FListaDeBalanca;
    bool m_listaCriada = false;

    TParametrizacaoPeriferico m_parametroPeriferico;
    std::unique_ptr<TBalanca> m_objBalanca; // the worker's alone once it runs
    bool m_parametrizado = false;
    bool m_vHabilitado_UE = false;
    std::atomic<bool> m_pesagemAtiva{false};
    std::atomic<bool> m_aguardandoLeitor{false};
    std::atomic<bool> m_manterCaixa{false};
    std::atomic<int> m_vLinhaProducao{0};
    std::atomic<int> m_vLimite{0};
    std::atomic<int> m_vImprimiEtiquetaErro{0};
    std::atomic<double> m_Peso_Gravar{0};
    quint64 m_versaoBalancaLida = 0;
    // worker thread
    std::optional<QString> m_devolvida;
    std::optional<QString> m_pesoDevolvido; // weighed while the database was away
    std::optional<QString> m_pesoSemBanco;  // of the box in hand, when its session broke
};
