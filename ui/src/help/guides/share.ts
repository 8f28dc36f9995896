import type { GuidePage } from "./page";

export const SHARE_PAGES: Record<string, GuidePage> = {
  field: {
    intro: "Dunmoor, the phone app, syncs with this catalog directly over your wifi: frames the camera sends to the phone are captioned there and land in an inbox folder on this computer. Nothing goes through the cloud.",
    steps: [
      "Open **View › Catalog** (`Ctrl+Alt+6`) and click **Pair Phone…**. No app on the phone yet? **Need the phone app?** › **Show** says where to get it.",
      "Under **Sync server · off** click **Turn On**; the pairing code appears. The phone and the computer must be on the same network, and the computer's firewall must let TCP port 48151 in.",
      "In Dunmoor, scan the code to pair.",
      "Captioned frames land in **Dunmoor · inbox folder**, one subfolder per phone folder; **Change…** picks another folder.",
    ],
    notes: [
      "**Send FTP passwords to paired phones** is off by default: the pairing token travels unencrypted over the wifi. Turn it on only on a network you trust.",
      "**Phone can't connect? Open diagnostics** checks the server and the network.",
    ],
    shot: "The Pair a Phone panel with the sync server and the inbox folder.",
  },
  teams: {
    intro: "A team shares its templates, rosters and settings through a team library. Each photographer enters the team's sharing key once; shared items then arrive on every computer.",
    steps: [
      "Open **Settings** (`Ctrl+,`) › **Delivery** and scroll to **Team sharing**.",
      "Paste the key from your team's account (your team lead has it) into **Team sharing key** and click **Save key**. The key is sealed in this computer's secrets file and never shown again.",
      "Click **Sync now** to fetch the team's library. The row then says when it was last synced.",
      "Items your team shares show **Shared with your team**; items your team locked read **Team · locked** and are read-only here.",
      "**Remove key** takes the key off this computer.",
    ],
    shot: "Settings › Delivery with the Team sharing row.",
  },
};
