object Form1: TForm1
  Left = 192
  Top = 124
  Width = 483
  Height = 360
  Caption = 'Talvo SMS demo'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -13
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  PixelsPerInch = 120
  TextHeight = 16
  object Panel1: TPanel
    Left = 0
    Top = 0
    Width = 475
    Height = 41
    Align = alTop
    BevelOuter = bvNone
    Caption = ''
    TabOrder = 1
    object Label1: TLabel
      Left = 9
      Top = 12
      Width = 72
      Height = 16
      Caption = 'Connection:'
    end
    object bConnect: TButton
      Left = 89
      Top = 9
      Width = 73
      Height = 24
      Caption = 'Connect'
      TabOrder = 0
      OnClick = bConnectClick
    end
  end
  object GroupBox1: TGroupBox
    Left = 0
    Top = 41
    Width = 475
    Height = 113
    Align = alTop
    Caption = ' Send a message '
    TabOrder = 0
    object Label2: TLabel
      Left = 16
      Top = 28
      Width = 90
      Height = 16
      Caption = 'Phone number:'
    end
    object Label3: TLabel
      Left = 22
      Top = 57
      Width = 84
      Height = 16
      Caption = 'Message text:'
    end
    object eSMSPhone: TTntEdit
      Left = 112
      Top = 24
      Width = 121
      Height = 24
      TabOrder = 2
      Text = '+10000000000'
    end
    object mSMSText: TTntMemo
      Left = 112
      Top = 56
      Width = 257
      Height = 49
      Lines.Strings = (
        'mSMSText')
      TabOrder = 1
    end
    object bSend: TButton
      Left = 377
      Top = 57
      Width = 73
      Height = 24
      Caption = 'Send'
      TabOrder = 0
      OnClick = bSendClick
    end
  end
  object memo1: TTntMemo
    Left = 0
    Top = 154
    Width = 475
    Height = 153
    Align = alClient
    Lines.Strings = (
      'memo1')
    TabOrder = 2
  end
  object StatusBar1: TStatusBar
    Left = 0
    Top = 307
    Width = 475
    Height = 19
    Panels = <
      item
        Text = 'Connection state:'
        Width = 120
      end
      item
        Text = 'not connected'
        Width = 50
      end>
    SimplePanel = False
  end
  object TalvoSMSServer1: TTalvoSMSServer
    Active = False
    ServerIP = '127.0.0.1'
    ServerPort = 9334
    UserName = 'admin'
    AutoReconnectIfLinkDown = False
    OnServerConnecting = TalvoSMSServer1ServerConnecting
    OnServerConnected = TalvoSMSServer1ServerConnected
    OnServerCouldNotConnect = TalvoSMSServer1ServerCouldNotConnect
    OnServerDisconnected = TalvoSMSServer1ServerDisconnected
    OnSMSReceived = TalvoSMSServer1SMSReceived
    OnSMSTransmitted = TalvoSMSServer1SMSTransmitted
    OnSMSDelivered = TalvoSMSServer1SMSDelivered
    OnSMSUndeliverable = TalvoSMSServer1SMSUndeliverable
    OnSMSAccepted = TalvoSMSServer1SMSAccepted
    OnSMSRejected = TalvoSMSServer1SMSRejected
    OnError = TalvoSMSServer1Error
    Left = 424
    Top = 8
  end
end
