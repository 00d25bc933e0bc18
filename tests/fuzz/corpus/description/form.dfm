object Root: TRoot
  Title = 'Talvo SMS demo'
  Count = -13
  Font.Name = 'MS Sans Serif'
  OnPing = Pinged
  object Panel1: TRecorder
    Enabled = True
    Text = 'line one'#13#10'line two' +
      ' and more'
    Lines = (
      'mSMSText')
    object Inner: TRecorder
      Count = $7F
    end
  end
  object Bar: TRecorder
    Panels = <
      item
        Title = 'Connection state:'
        Count = 120
      end
      item
        Count = 50
      end>
    OnNumber = GotNumber
  end
end
